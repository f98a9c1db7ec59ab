# Sourced by the Wine wrappers: the test prefix and the environment of every
# Wine command of this checkout.
qrn_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
export WINEPREFIX=${QRN_WINEPREFIX:-$qrn_root/build/wineprefix}
export WINEARCH=win32
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d"
unset DISPLAY

# Creates the prefix once and keeps its wineserver alive between launches, so
# a test launch is warm (0.1 s) instead of cold (4 s). Concurrent first starts
# are serialised with a lock.
qrn_wine_ready() {
  mkdir -p "$(dirname "$WINEPREFIX")"
  (
    flock 9
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
      wineboot -i >"$WINEPREFIX.boot.log" 2>&1 </dev/null 9>&- || true
      wineserver -w 9>&-
    fi
    # The server outlives us by 120 s; its output must not hold our pipes.
    setsid wineserver -p120 </dev/null >/dev/null 2>&1 9>&- || true
  ) 9>"$WINEPREFIX.lock"
}
