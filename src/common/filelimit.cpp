/*
 * Raises and reads the process's soft descriptor limit; the raising function ends by reading it
 * back, so it reports what is really in force.
 */
#include "common/filelimit.h"

#include <QtGlobal>

#ifdef Q_OS_UNIX
#include <sys/resource.h>
#endif

long RaiseOpenFileLimit()
{
#ifdef Q_OS_UNIX
    rlimit lim{};
    if (::getrlimit(RLIMIT_NOFILE, &lim) != 0)
        return -1;
    if (lim.rlim_cur < lim.rlim_max) {
        rlimit raised = lim;
        raised.rlim_cur = lim.rlim_max;
        if (::setrlimit(RLIMIT_NOFILE, &raised) != 0) {
            // Some systems refuse an unlimited hard limit for descriptors.
            raised.rlim_cur = 65536;
            // The fallback must not lower a soft limit that is already above 65536.
            if (raised.rlim_cur > lim.rlim_cur)
                ::setrlimit(RLIMIT_NOFILE, &raised);
        }
    }
    return OpenFileLimit();
#else
    return -1;
#endif
}

long OpenFileLimit()
{
#ifdef Q_OS_UNIX
    rlimit lim{};
    // An unlimited value is no usable count and is reported as -1 too.
    if (::getrlimit(RLIMIT_NOFILE, &lim) != 0 || lim.rlim_cur == RLIM_INFINITY)
        return -1;
    return long(lim.rlim_cur);
#else
    return -1;
#endif
}
