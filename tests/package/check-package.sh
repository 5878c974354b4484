#!/usr/bin/env bash
# Makes the Debian package from a build folder and checks it.
# Usage: check-package.sh BUILD_DIR VERSION gui|nogui
# Exit status 77 (skipped) only when dpkg-deb is missing.
set -euo pipefail
build=$1 version=$2 flavour=$3
if ! command -v dpkg-deb >/dev/null; then
  echo "SKIP: dpkg-deb is missing, no Debian package can be made or read"
  exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

start=$(date +%s)
if ! cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1; then
  cat "$work/cpack.log"
  echo "FAIL: cpack"
  exit 1
fi
echo "cpack: $(( $(date +%s) - start )) s"
deb="$work/out/ltservice_${version}_amd64.deb"
[ -f "$deb" ] || { ls "$work/out"; echo "FAIL: $deb was not made"; exit 1; }

# Files.
dpkg-deb -c "$deb" | awk '{print $6}' | sed 's|^\./|/|' >"$work/files"
expect=(
  /usr/bin/ltservice /usr/bin/ltclient-sim /usr/bin/ltcompanion
  /usr/share/ltservice/gf/0.wav /usr/share/ltservice/gf/呼叫网管.wav
  /usr/share/doc/ltservice/settings.md /usr/share/doc/ltservice/install.md /usr/share/doc/ltservice/README.md
  /usr/lib/systemd/system/ltservice.service
)
for p in ltservice ltclient-sim ltcompanion; do
  expect+=("/usr/share/man/man1/$p.1.gz")
done
if [ "$flavour" = gui ]; then
  expect+=(/usr/share/applications/ltservice.desktop /usr/share/icons/hicolor/scalable/apps/ltservice.svg)
fi
for f in "${expect[@]}"; do
  grep -qxF "$f" "$work/files" || fail "missing $f"
done
[ "$(grep -c '^/usr/share/ltservice/gf/.*\.wav$' "$work/files")" -eq "$(ls "$build/bin/gf/"*.wav | wc -l)" ] \
  || fail "not every voice file is packaged"
# Only the three programs are executables of the package (no tests, benchmarks).
extra=$(grep '^/usr/bin/.' "$work/files" | grep -vxE '/usr/bin/(ltservice|ltclient-sim|ltcompanion)' || true)
[ -z "$extra" ] || fail "unexpected programs: $extra"

# Control fields.
field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = ltservice ] || fail "Package: $(field Package)"
[ "$(field Version)" = "$version" ] || fail "Version: $(field Version)"
[ "$(field Architecture)" = amd64 ] || fail "Architecture: $(field Architecture)"
depends=$(field Depends)
echo "Depends: $depends"
wanted=(libqt6core6 libqt6network6 libsqlite3-0 libsodium23 libportaudio2 libsndfile1 zlib1g libpq5 adduser
        "fonts-noto-cjk | fonts-wqy-microhei")
[ "$flavour" = gui ] && wanted+=(libqt6widgets6 qt6-qpa-plugins qt6-translations-l10n)
for d in "${wanted[@]}"; do
  case ", $depends," in *", $d"[\ ,\(]*) ;; *) fail "Depends lacks $d" ;; esac
done

# Maintainer scripts: the service user is created, nothing is enabled or started.
dpkg-deb -e "$deb" "$work/control"
grep -q 'adduser --system --group' "$work/control/postinst" || fail "postinst does not create the system user"
if grep -nE 'systemctl[^#]*(enable|start|restart)|deb-systemd-(helper enable|invoke start)' \
     "$work/control/postinst" "$work/control/prerm" "$work/control/postrm"; then
  fail "a maintainer script enables or starts something"
fi
for s in postinst prerm postrm; do
  sh -n "$work/control/$s" || fail "$s is not a valid shell script"
done

# The unpacked tree: the programs run as installed ones.
root="$work/root"
dpkg-deb -x "$deb" "$root"
for p in ltservice ltclient-sim ltcompanion; do
  out=$("$root/usr/bin/$p" --version) || fail "$p --version failed"
  [ "$out" = "$p $version" ] || fail "$p --version printed: $out"
  zcat "$root/usr/share/man/man1/$p.1.gz" | grep -qF -- '\-\-version' || fail "man page of $p does not list --version"
done
help=$(env -u XDG_DATA_HOME HOME="$work/cashier" "$root/usr/bin/ltservice" --help)
grep -qxF "  $work/cashier/.local/share/ltservice (the user's data folder: the program is installed)" <<<"$help" \
  || fail "the installed ltservice does not use the user's data folder: $help"
zcat "$root/usr/share/man/man1/ltservice.1.gz" | grep -qF 'local/share/ltservice' \
  || fail "the man page does not name the installed program folder"

if [ "$flavour" = gui ]; then
  if command -v desktop-file-validate >/dev/null; then
    desktop-file-validate "$root/usr/share/applications/ltservice.desktop" || fail "desktop entry"
  fi
  grep -qx 'Exec=ltservice' "$root/usr/share/applications/ltservice.desktop" || fail "desktop entry Exec"
fi

# The service unit.
unit="$root/usr/lib/systemd/system/ltservice.service"
for line in 'User=ltservice' 'Restart=on-failure' 'KillSignal=SIGTERM' 'ProtectSystem=strict' 'PrivateTmp=yes' \
            'NoNewPrivileges=yes' 'Environment=LTSERVICE_HOME=/var/lib/ltservice' 'StateDirectory=ltservice' \
            'ExecStart=/usr/bin/ltservice --headless --log-to-stderr --home ${LTSERVICE_HOME}'; do
  grep -qxF "$line" "$unit" || fail "unit lacks: $line"
done
if command -v systemd-analyze >/dev/null; then
  # Verified with the unpacked tree standing in for /usr: the program and
  # the man page the unit names are the packaged ones.
  mkdir -p "$work/unit"
  sed "s|/usr/bin/ltservice|$root/usr/bin/ltservice|" "$unit" >"$work/unit/ltservice.service"
  if ! MANPATH="$root/usr/share/man" systemd-analyze verify "$work/unit/ltservice.service" >"$work/verify.log" 2>&1; then
    cat "$work/verify.log"
    fail "systemd-analyze verify"
  elif [ -s "$work/verify.log" ]; then
    cat "$work/verify.log"
  fi
else
  echo "systemd-analyze not found: the unit is checked by its lines only"
fi

echo "package: $(du -k "$deb" | cut -f1) KiB, $(wc -l <"$work/files") entries"
[ "$failures" -eq 0 ] || { echo "$failures failure(s)"; exit 1; }
echo "OK"
