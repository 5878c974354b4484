/*
 * A failing disk for crash tests. Preloaded into ltservice
 * (LD_PRELOAD=liblt_faultvfs.so), it registers itself as SQLite's default
 * file system on top of the real one and makes writes, syncs and
 * truncations fail now and then, as a full or failing disk does:
 *
 *   LT_FAULT_VFS="full=P,ioerr=Q,seed=S"
 *
 * P and Q are the chances (0..1) that one write fails with "disk full" and
 * that one write, sync or truncation fails with an I/O error. The program
 * and the engine above it must roll back what they were doing and keep the
 * files whole. Nothing else changes: reads always work.
 */
#include <sqlite3.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static sqlite3_vfs *real_vfs;
static sqlite3_vfs fault_vfs;
static double chance_full, chance_ioerr;
static unsigned long long rng_state = 88172645463325252ULL;
static unsigned long faults_full, faults_ioerr;

static double next_unit(void)
{
    /* xorshift64: deterministic for one seed, no libc state shared. */
    rng_state ^= rng_state << 13;
    rng_state ^= rng_state >> 7;
    rng_state ^= rng_state << 17;
    return (double)(rng_state >> 11) / 9007199254740992.0;
}

typedef struct FaultFile {
    sqlite3_file base;      /* our methods */
    sqlite3_file *real;     /* the real file, allocated after this struct */
} FaultFile;

/* One line per fault in the file LT_FAULT_VFS_REPORT names, written at
 * once: the process is usually killed, never ended. */
static int note(int rc)
{
    const char *out = getenv("LT_FAULT_VFS_REPORT");
    if (rc == SQLITE_FULL)
        ++faults_full;
    else
        ++faults_ioerr;
    if (out) {
        FILE *f = fopen(out, "a");
        if (f) {
            fprintf(f, "%s\n", rc == SQLITE_FULL ? "full" : "ioerr");
            fclose(f);
        }
    }
    return rc;
}

static int fail_write(void)
{
    const double u = next_unit();
    if (u < chance_full)
        return note(SQLITE_FULL);
    if (u < chance_full + chance_ioerr)
        return note(SQLITE_IOERR_WRITE);
    return SQLITE_OK;
}

static int f_close(sqlite3_file *f)
{
    FaultFile *p = (FaultFile *)f;
    int rc = p->real->pMethods ? p->real->pMethods->xClose(p->real) : SQLITE_OK;
    return rc;
}
static int f_read(sqlite3_file *f, void *buf, int n, sqlite3_int64 off)
{
    FaultFile *p = (FaultFile *)f;
    return p->real->pMethods->xRead(p->real, buf, n, off);
}
static int f_write(sqlite3_file *f, const void *buf, int n, sqlite3_int64 off)
{
    FaultFile *p = (FaultFile *)f;
    int rc = fail_write();
    return rc != SQLITE_OK ? rc : p->real->pMethods->xWrite(p->real, buf, n, off);
}
static int f_truncate(sqlite3_file *f, sqlite3_int64 size)
{
    FaultFile *p = (FaultFile *)f;
    if (next_unit() < chance_ioerr)
        return note(SQLITE_IOERR_TRUNCATE);
    return p->real->pMethods->xTruncate(p->real, size);
}
static int f_sync(sqlite3_file *f, int flags)
{
    FaultFile *p = (FaultFile *)f;
    if (next_unit() < chance_ioerr)
        return note(SQLITE_IOERR_FSYNC);
    return p->real->pMethods->xSync(p->real, flags);
}
static int f_size(sqlite3_file *f, sqlite3_int64 *size)
{
    FaultFile *p = (FaultFile *)f;
    return p->real->pMethods->xFileSize(p->real, size);
}
static int f_lock(sqlite3_file *f, int level)
{
    FaultFile *p = (FaultFile *)f;
    return p->real->pMethods->xLock(p->real, level);
}
static int f_unlock(sqlite3_file *f, int level)
{
    FaultFile *p = (FaultFile *)f;
    return p->real->pMethods->xUnlock(p->real, level);
}
static int f_check_lock(sqlite3_file *f, int *out)
{
    FaultFile *p = (FaultFile *)f;
    return p->real->pMethods->xCheckReservedLock(p->real, out);
}
static int f_control(sqlite3_file *f, int op, void *arg)
{
    FaultFile *p = (FaultFile *)f;
    return p->real->pMethods->xFileControl(p->real, op, arg);
}
static int f_sector(sqlite3_file *f)
{
    FaultFile *p = (FaultFile *)f;
    return p->real->pMethods->xSectorSize(p->real);
}
static int f_device(sqlite3_file *f)
{
    FaultFile *p = (FaultFile *)f;
    return p->real->pMethods->xDeviceCharacteristics(p->real);
}

/* Version 1 methods only: no shared memory, no memory mapping, so the
 * engine writes every page through xWrite (rollback journal mode). */
static const sqlite3_io_methods fault_methods = {
    1, f_close, f_read, f_write, f_truncate, f_sync, f_size, f_lock, f_unlock, f_check_lock, f_control, f_sector,
    f_device, 0, 0, 0, 0, 0, 0,
};

static int v_open(sqlite3_vfs *vfs, const char *name, sqlite3_file *file, int flags, int *out)
{
    (void)vfs;
    FaultFile *p = (FaultFile *)file;
    p->real = (sqlite3_file *)&p[1];
    memset(p->real, 0, (size_t)real_vfs->szOsFile);
    int rc = real_vfs->xOpen(real_vfs, name, p->real, flags, out);
    p->base.pMethods = p->real->pMethods ? &fault_methods : 0;
    return rc;
}

static int v_delete(sqlite3_vfs *v, const char *n, int s) { (void)v; return real_vfs->xDelete(real_vfs, n, s); }
static int v_access(sqlite3_vfs *v, const char *n, int f, int *o) { (void)v; return real_vfs->xAccess(real_vfs, n, f, o); }
static int v_full(sqlite3_vfs *v, const char *n, int s, char *o) { (void)v; return real_vfs->xFullPathname(real_vfs, n, s, o); }
static void *v_dlopen(sqlite3_vfs *v, const char *n) { (void)v; return real_vfs->xDlOpen(real_vfs, n); }
static void v_dlerror(sqlite3_vfs *v, int n, char *o) { (void)v; real_vfs->xDlError(real_vfs, n, o); }
static void (*v_dlsym(sqlite3_vfs *v, void *h, const char *s))(void) { (void)v; return real_vfs->xDlSym(real_vfs, h, s); }
static void v_dlclose(sqlite3_vfs *v, void *h) { (void)v; real_vfs->xDlClose(real_vfs, h); }
static int v_random(sqlite3_vfs *v, int n, char *o) { (void)v; return real_vfs->xRandomness(real_vfs, n, o); }
static int v_sleep(sqlite3_vfs *v, int us) { (void)v; return real_vfs->xSleep(real_vfs, us); }
static int v_time(sqlite3_vfs *v, double *o) { (void)v; return real_vfs->xCurrentTime(real_vfs, o); }
static int v_lasterr(sqlite3_vfs *v, int n, char *o) { (void)v; return real_vfs->xGetLastError(real_vfs, n, o); }

static void read_settings(void)
{
    const char *setting = getenv("LT_FAULT_VFS");
    if (!setting)
        return;
    char buf[256];
    strncpy(buf, setting, sizeof buf - 1);
    buf[sizeof buf - 1] = 0;
    for (char *tok = strtok(buf, ","); tok; tok = strtok(0, ",")) {
        if (strncmp(tok, "full=", 5) == 0)
            chance_full = atof(tok + 5);
        else if (strncmp(tok, "ioerr=", 6) == 0)
            chance_ioerr = atof(tok + 6);
        else if (strncmp(tok, "seed=", 5) == 0)
            rng_state = strtoull(tok + 5, 0, 10) * 2654435761ULL + 1;
    }
}

__attribute__((constructor)) static void install(void)
{
    read_settings();
    real_vfs = sqlite3_vfs_find(0);
    if (!real_vfs)
        return;
    fault_vfs = *real_vfs;
    fault_vfs.iVersion = 1;
    fault_vfs.szOsFile = (int)sizeof(FaultFile) + real_vfs->szOsFile;
    fault_vfs.zName = "ltfault";
    fault_vfs.pNext = 0;
    fault_vfs.xOpen = v_open;
    fault_vfs.xDelete = v_delete;
    fault_vfs.xAccess = v_access;
    fault_vfs.xFullPathname = v_full;
    fault_vfs.xDlOpen = v_dlopen;
    fault_vfs.xDlError = v_dlerror;
    fault_vfs.xDlSym = v_dlsym;
    fault_vfs.xDlClose = v_dlclose;
    fault_vfs.xRandomness = v_random;
    fault_vfs.xSleep = v_sleep;
    fault_vfs.xCurrentTime = v_time;
    fault_vfs.xGetLastError = v_lasterr;
    sqlite3_vfs_register(&fault_vfs, 1);
}
