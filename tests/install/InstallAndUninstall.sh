#!/usr/bin/env bash
# scripts/install into a temporary prefix and system root (no packages, no
# build, no accounts), then scripts/uninstall: the installed programs, the
# desktop entries valid and found as the link handler, the icon in the icon
# theme, the settings template, the shared folders' group and modes, and
# nothing of Packhall's left after the uninstall.
# Arguments: the source folder and the build folder.
set -euo pipefail
src="$1"
build="$2"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
prefix="$work/prefix"
sysroot="$work/system"
fail() { echo "FAIL: $*" >&2; exit 1; }

export PACKHALL_PREFIX="$prefix" PACKHALL_SYSTEM_ROOT="$sysroot" PACKHALL_BUILD_DIR="$build"
PACKHALL_SKIP_SETUP=1 PACKHALL_SKIP_BUILD=1 PACKHALL_SKIP_SYSTEM=1 "$src/scripts/install" >"$work/install.log" \
  || { cat "$work/install.log"; fail "install"; }

programs="$prefix/lib/packhall"
for program in KVPHwnd KVPHupd KVPHdwnld KVPHinst KVPHbln KVPHAutostart; do
  [ -x "$programs/$program" ] || fail "missing program $program"
done
[ -d "$programs/Resources" ] || fail "missing Resources"
# The ownership seam of the tests is not in what is installed.
if grep -l -e PACKHALL_TEST_USER_ID -e PACKHALL_TEST_OWNERS "$programs"/KVPH*; then
  fail "an installed program knows the tests' ownership seam"
fi

applications="$prefix/share/applications"
for entry in kestrova-packhall.desktop packhall-kestrovaph-handler.desktop; do
  [ -f "$applications/$entry" ] || fail "missing desktop entry $entry"
  report="$(desktop-file-validate "$applications/$entry" 2>&1)" || fail "$entry: $report"
  if grep -E "error|warning" <<<"$report"; then fail "$entry is not clean"; fi
  grep -qx "Icon=kestrova-packhall" "$applications/$entry" || fail "$entry names no theme icon"
done
[ -f "$prefix/share/icons/hicolor/scalable/apps/kestrova-packhall.svg" ] || fail "icon not in the icon theme"
grep -q "^x-scheme-handler/kestrovaph=packhall-kestrovaph-handler.desktop" "$applications/mimeinfo.cache" \
  || fail "the link handler is not in the desktop database"

settings="$sysroot/etc/Norvane/Packhall/server.conf"
[ "$(stat -c %a "$settings")" = 644 ] || fail "settings template mode $(stat -c %a "$settings")"
if grep -v '^#' "$settings" | grep -q '[^[:space:]]'; then fail "the template sets a value"; fi
grep -q "^# catalogue-origin = https://" "$settings" || fail "the template does not name catalogue-origin"
# The installed window, with the template alone, says what to write where.
mkdir -p -m 0700 "$work/home" "$work/run"
status=0
env -u PACKHALL_SERVER_SETTINGS -u DISPLAY -u WAYLAND_DISPLAY HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" \
  XDG_DATA_HOME="$work/home/.local/share" XDG_CACHE_HOME="$work/home/.cache" XDG_RUNTIME_DIR="$work/run" \
  PACKHALL_ALERT_RECORD="$work/alerts.txt" "$programs/KVPHwnd" 2>"$work/window.log" || status=$?
[ "$status" = 1 ] || fail "the window without settings ended with $status"
grep -q "title=Kestrova Packhall is not set up.*The settings file $settings gives no address for the window's pages" \
  "$work/alerts.txt" || fail "no alert naming $settings: $(cat "$work/alerts.txt" "$work/window.log")"
# An existing settings file is kept.
echo "catalogue-origin = https://catalogue.example" >"$settings"
PACKHALL_SKIP_SETUP=1 PACKHALL_SKIP_BUILD=1 PACKHALL_SKIP_SYSTEM=1 "$src/scripts/install" >/dev/null
[ "$(cat "$settings")" = "catalogue-origin = https://catalogue.example" ] || fail "install replaced the settings"

# The shared folders, with the test's own group and no account changes. A
# queue folder a user's program made before the install (and closed to the
# others) is taken over: no folder belongs to whichever user ran first.
group="$(id -gn)"
product="$sysroot/var/lib/Norvane/Kestrova Packhall"
content="$sysroot/var/lib/Kestrova Gallerine"
mkdir -p "$product/Installed" "$product/Locks"
echo record >"$product/Installed/X.phdx"
chmod 0700 "$product/Installed"
# The member kept rights of its own on it, and on what is made in it.
setfacl -m u:23456:rwx,d:u:23456:rwx "$product/Installed"
before="$(stat -c %i "$product/Installed")"
# A FIFO a member made at the name of the item lock file.
mkfifo "$product/Locks/items.lock"
if [ "$(id -u)" = 0 ]; then chown -R 23456:23456 "$product/Installed" "$product/Locks"; fi
# A link a member put at a queue folder's name is removed, never followed.
mkdir -m 0700 "$work/elsewhere"
ln -s "$work/elsewhere" "$product/Temp"
PACKHALL_GROUP="$group" PACKHALL_SKIP_ACCOUNTS=1 "$src/scripts/install-system" 2>"$work/system.log"
owner="$(id -un)"
for dir in "$product" "$content" "$product/Locks" "$product/Rejected"; do
  [ "$(stat -c '%a %U %G' "$dir")" = "3775 $owner $group" ] || fail "$dir: $(stat -c '%a %U %G' "$dir")"
done
[ "$(stat -c %a "$work/elsewhere")" = 700 ] || fail "the install changed the folder a link led to"
[ ! -L "$product/Temp" ] || fail "the link at Temp stayed"
# A folder a member made is never changed in place: a new one of root's,
# with the group's ACL alone, holds what the old one held.
[ "$(stat -c %i "$product/Installed")" != "$before" ] || fail "the member's Installed was taken over in place"
[ "$(cat "$product/Installed/X.phdx")" = record ] || fail "what Installed held was not kept"
if getfacl -p "$product/Installed" 2>/dev/null | grep -q ":23456:"; then
  fail "the member's ACL entries stayed: $(getfacl -p "$product/Installed")"
fi
leftovers="$(find "$sysroot" -name '.install-*')"
[ -z "$leftovers" ] || fail "left by the install: $leftovers"
# The item lock file: root's and the group's, which no member can remove,
# replace or close to the others; kept by a second install (programs may hold
# locks on it).
lock="$product/Locks/items.lock"
[ "$(stat -c '%F %a %U %G %h' "$lock")" = "regular empty file 660 $owner $group 1" ] \
  || fail "items.lock: $(stat -c '%F %a %U %G %h' "$lock")"
lock_inode="$(stat -c %i "$lock")"
PACKHALL_GROUP="$group" PACKHALL_SKIP_ACCOUNTS=1 "$src/scripts/install-system" 2>>"$work/system.log"
[ "$(stat -c %i "$lock")" = "$lock_inode" ] || fail "a second install replaced items.lock"
# A member may give the file a second name (the kernel allows it to whoever
# may read and write it): the next install keeps the one file all the same,
# or programs holding the old file and programs opening a new one would lock
# the same items apart.
ln "$lock" "$work/second-name"
PACKHALL_GROUP="$group" PACKHALL_SKIP_ACCOUNTS=1 "$src/scripts/install-system" 2>>"$work/system.log"
[ "$(stat -c '%i %a %G' "$lock")" = "$lock_inode 660 $group" ] \
  || fail "an install replaced items.lock with a second name: $(stat -c '%i %a %G %h' "$lock")"
rm "$work/second-name"
[ "$(cat "$product/Installed/X.phdx")" = record ] || fail "a second install lost what Installed held"
for dir in Available Selected Preselected Downloaded Installed Uninstall Temp Published Preferences Lists \
  ../Preferences ../Workspaces; do
  [ "$(stat -c '%a %U %G' "$product/$dir")" = "2775 $owner $group" ] \
    || fail "$dir: $(stat -c '%a %U %G' "$product/$dir")"
done
# The news are each user's own: no shared News folder is made.
[ ! -e "$product/News" ] || fail "the install made a shared News folder"
if ! grep -q "no ACLs" "$work/system.log"; then
  # Whatever the user's umask: a folder and a file asking for group write
  # get it; a file made readable only stays so.
  (umask 077 && mkdir "$product/Queue" && : >"$product/Queue/probe.lock")
  python3 -c 'import os,sys; os.umask(0o077); os.close(os.open(sys.argv[1], os.O_CREAT | os.O_WRONLY, 0o644))' \
    "$product/readonly.phdx"
  [ "$(stat -c '%A %G' "$product/Queue")" = "drwxrwsr-x $group" ] || fail "new folder: $(stat -c %A "$product/Queue")"
  [ "$(stat -c '%A %G' "$product/Queue/probe.lock")" = "-rw-rw-r-- $group" ] \
    || fail "new file: $(stat -c '%A %G' "$product/Queue/probe.lock")"
  [ "$(stat -c '%A' "$product/readonly.phdx")" = "-rw-r--r--" ] || fail "read-only file: $(stat -c %A "$product/readonly.phdx")"
fi

"$src/scripts/uninstall" >/dev/null
left="$(find "$prefix" -mindepth 1 2>/dev/null || true)"
[ -z "$left" ] || fail "left after uninstall: $left"
[ -f "$settings" ] && [ -d "$product" ] && [ -d "$content" ] || fail "uninstall removed what it keeps"
PACKHALL_SKIP_ACCOUNTS=1 "$src/scripts/uninstall" --all >/dev/null
[ -z "$(find "$sysroot" -mindepth 1)" ] || fail "uninstall --all left: $(find "$sysroot" -mindepth 1)"
echo "install and uninstall: passed"
