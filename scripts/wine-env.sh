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

# Under Wine, StartServiceCtrlDispatcherW in a process that the service
# manager did not start waits 10 s on the pipe of the service Wine started
# last before it fails with 1063; on Windows it fails at once. Pointing the
# prefix's current-service number at a pipe that does not exist gives the
# Windows behaviour, so a console start of the agent takes 0.2 s instead of
# 10 s. Wine's own services write the number when they start, so it is set
# until it holds. Not for a prefix where the tests start services themselves.
qrn_wine_console_fast() {
  local key='HKLM\System\CurrentControlSet\Control\ServiceCurrent' try
  for try in 1 2 3 4 5; do
    wine reg add "$key" /ve /t REG_DWORD /d 999999 /f </dev/null >/dev/null 2>&1
    sleep 1
    wine reg query "$key" </dev/null 2>/dev/null | grep -q 0xf423f && return 0
  done
  return 0
}
