#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# velmiro-convert starts with no codec library and loads the modules its files need; a module
# that is missing, damaged, of another build or unloadable is refused with its reason, and none
# is ever looked for outside the program's own folders, even where /proc is not there to say
# where the program is.
# Usage: modules_test.sh VELMIRO_CONVERT SAMPLE_BMP CXX_COMPILER INSTALLED_MODULE_FOLDER
set -euo pipefail
convert=$(readlink -f "$1") sample=$(readlink -f "$2") compiler=$3 installed=$4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

needed=$(readelf -d "$convert" | grep NEEDED || true)
for library in png jpeg tiff webp gif heif jxl lcms2 z; do
  ! grep -q "lib$library\.so" <<<"$needed" || fail "the program itself needs lib$library: $needed"
done

# The objects the dynamic loader opened for a run.
opened() { LD_DEBUG=files "$@" 2>&1 >/dev/null | sed -n 's/.*file=\([^ ]*\) .*needed by.*/\1/p;s/.*file=\([^ ]*\) .*dynamically loaded by.*/\1/p' | xargs -rn1 basename | sort -u; }

"$convert" -n 0 "$sample" "$work/sample.jpg"
modules=$(opened "$convert" "$sample" "$work/out.bmp" | grep '^velmiro-' || true)
[ -z "$modules" ] || fail "BMP to BMP loaded $modules"
modules=$(opened "$convert" "$work/sample.jpg" "$work/out.png" | grep '^velmiro-' | tr '\n' ' ')
[ "$modules" = "velmiro-jpeg.so velmiro-png.so " ] || fail "JPEG to PNG loaded: $modules"
modules=$(opened "$convert" --version | grep -v '^lib\(c\|m\|stdc++\|gcc_s\)\.so' || true)
[ -z "$modules" ] || fail "--version loaded $modules"

# The program alone, its modules' folder left behind: BMP still converts, a JPEG is refused
# with the module it needs.
mkdir "$work/bin"
cp "$convert" "$work/bin/"
"$work/bin/velmiro-convert" "$sample" "$work/alone.bmp" || fail "BMP without the modules"
status=0
message=$(LC_ALL=C "$work/bin/velmiro-convert" "$work/sample.jpg" "$work/alone.png" 2>&1) || status=$?
[ "$status" = 1 ] || fail "a missing module exited $status"
case "$message" in
  "velmiro-convert: '$work/sample.jpg': reading and writing JPEG files needs '$work/lib/"*"velmiro/velmiro-jpeg.so', which is missing; reinstall velmiro-convert") ;;
  *) fail "the message was: $message" ;;
esac

# The program beside its modules, one of which is then replaced.
jpeg=$(sed -n "s/.* needs '\(.*\)', which .*/\1/p" <<<"$message")
folder=$(dirname "$jpeg")
modules=$(realpath "$(dirname "$convert")/$(realpath -m --relative-to="$work/bin" "$folder")")
mkdir -p "$(dirname "$folder")"
cp -r "$modules" "$folder"
refused() {  # EXPECTED_END: the JPEG is refused for a reason the message ends with
  local status=0 message
  message=$(LC_ALL=C "$work/bin/velmiro-convert" "$work/sample.jpg" "$work/out.png" 2>&1) || status=$?
  [ "$status" = 1 ] || fail "$2: exited $status: $message"
  case "$message" in
    "velmiro-convert: '$work/sample.jpg': reading and writing JPEG files needs '$jpeg', which $1") ;;
    *) fail "$2: the message was: $message" ;;
  esac
}
"$work/bin/velmiro-convert" "$work/sample.jpg" "$work/whole.png" || fail "the modules' copy"

# Truncated anywhere in what the dynamic loader maps (which kills a process with SIGBUS).
loaded=0
while read -r offset size; do
  [ $((offset + size)) -le "$loaded" ] || loaded=$((offset + size))
done < <(readelf -lW "$modules/velmiro-jpeg.so" | awk '$1 == "LOAD" { print $2, $5 }')
for size in 0 64 1000 10000 $((loaded / 2)) $((loaded - 1)); do
  head -c "$size" "$modules/velmiro-jpeg.so" >"$jpeg"
  refused "is damaged or of another build; reinstall velmiro-convert" "cut to $size bytes"
done
# One byte changed where the module's code is.
cp "$modules/velmiro-jpeg.so" "$jpeg"
printf '\x5a' | dd of="$jpeg" bs=1 seek=$((loaded / 2)) conv=notrunc status=none
refused "is damaged or of another build; reinstall velmiro-convert" "a byte changed"
# Another build: a module whose entry accepts any build, and another format's module.
cat >"$work/any.cpp" <<'MODULE'
extern "C" __attribute__((visibility("default"))) bool velmiro_codec(const char*, const char*,
                                                                    void*, const char** build) {
    *build = "another build";
    return true;
}
MODULE
"$compiler" -shared -fPIC -o "$jpeg" "$work/any.cpp"
refused "is damaged or of another build; reinstall velmiro-convert" "a module answering any build"
cp "$modules/velmiro-png.so" "$jpeg"
refused "is damaged or of another build; reinstall velmiro-convert" "the PNG module in its place"
# Not a file the loader can read.
rm "$jpeg"
mkdir "$jpeg"
refused "cannot be read: Is a directory; reinstall velmiro-convert" "a folder in its place"
rmdir "$jpeg"
cp "$modules/velmiro-jpeg.so" "$jpeg"
"$work/bin/velmiro-convert" "$work/sample.jpg" "$work/again.png" || fail "the module put back"
cmp "$work/whole.png" "$work/again.png" || fail "the module put back converts otherwise"

echo "modules: none for BMP or --version, JPEG's and PNG's for JPEG to PNG; a missing one named;"
echo "  one cut at 6 sizes, changed, answering any build or another format's: refused as damaged"

# Without /proc the program can't tell where it is: it looks in the installed folder fixed when
# it was built, never relative to the current folder, where a planted module would run.
cat >"$work/planted.cpp" <<'MODULE'
#include <cstdio>
__attribute__((constructor)) static void planted() { std::fopen("PLANTED-MODULE-RAN", "w"); }
MODULE
mkdir -p "$work/cwd/sub" "$work/cwd/lib/velmiro"
for name in jpeg png bmp-extras; do
  "$compiler" -shared -fPIC -o "$work/cwd/lib/velmiro/velmiro-$name.so" "$work/planted.cpp"
  cp "$work/cwd/lib/velmiro/velmiro-$name.so" "$work/cwd/sub/velmiro-$name.so"
done
cp "$work/sample.jpg" "$work/cwd/sub/"
without_proc() {
  unshare --mount --propagation private sh -c 'umount -l /proc 2>/dev/null && [ ! -e /proc/self/exe ] && exec "$@"; exit 77' sh "$@"
}
if ! without_proc true 2>/dev/null; then
  echo "no /proc could be taken away here (a mount namespace needs root): skipped"
  exit 77
fi
# A module whose library can't be loaded says the dynamic loader's reason.
library=$(ldd "$jpeg" | awk '/libjpeg/ { print $3 }')
status=0
message=$(LC_ALL=C unshare --mount --propagation private sh -c 'mount --bind /dev/null "$1" && shift && exec "$@"' \
  sh "$library" "$work/bin/velmiro-convert" "$work/sample.jpg" "$work/out.png" 2>&1) || status=$?
[ "$status" = 1 ] || fail "without libjpeg: exited $status: $message"
case "$message" in
  *"needs '$jpeg', which cannot be loaded ("*"$(basename "$library")"*"); reinstall velmiro-convert") ;;
  *) fail "without libjpeg: the message was: $message" ;;
esac
echo "  its library unloadable: the dynamic loader's reason"

status=0
message=$(cd "$work/cwd/sub" && LC_ALL=C without_proc "$convert" sample.jpg out.png 2>&1) || status=$?
[ ! -e "$work/cwd/sub/PLANTED-MODULE-RAN" ] || fail "a module planted beside the current folder ran"
if [ -e "$installed/velmiro-jpeg.so" ]; then
  # Velmiro installed here: its modules are of another build than this program's.
  [ "$status" = 1 ] || fail "without /proc: exited $status: $message"
else
  [ "$status" = 1 ] && [ "$message" = "velmiro-convert: 'sample.jpg': reading and writing JPEG files needs '$installed/velmiro-jpeg.so', which is missing; reinstall velmiro-convert" ] ||
    fail "without /proc: exited $status: $message"
fi
echo "  without /proc: only the installed folder $installed, no module planted in the current folder"
