#!/bin/bash
# The portable executable, as one downloaded file meets a machine that has
# nothing but the C library:
#   - its dynamic section needs libc, libm and the dynamic loader only, and
#     no symbol of glibc newer than 2.35, none of libstdc++ or libgcc; it is
#     stripped;
#   - in a root that holds nothing but ld.so, libc and libm (and the device,
#     mounted there), it runs to its outcome in plain lines;
#   - there, on a terminal, it finds no terminal description and falls back
#     to the lines; with a display but no fonts, the same, without a word of
#     the font library's own on standard error.
# A library that the build had no static archive for (named in the second
# argument, as the configure step reported it) may stay shared; the test
# says so, and lets it into the root. ISA-L never may: the build makes its
# archive where the distribution has none (cmake/isal.cmake).
#
#   portable_test.sh <updater> [<libraries without an archive, ";"-separated>]
# Exit status 77 tells the test runner that the tools are missing.
set -u
updater=$(realpath "$1")
without_archive=${2:-}
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

for tool in readelf objdump unshare chroot; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool is not installed"; exit 77; }
done

# --- What it needs of the system -----------------------------------------
allowed=(libc.so.6 libm.so.6 ld-linux-x86-64.so.2)
needed=$(readelf -d "$updater" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
for library in $needed; do
  case " ${allowed[*]} " in *" $library "*) continue ;; esac
  if [[ $library == libisal.so* ]]; then
    fail "the executable needs $library: ISA-L is always linked from its archive"
    continue
  fi
  known=
  for name in ${without_archive//;/ }; do
    [[ $library == lib$name.so* ]] && known=$name
  done
  if [ -n "$known" ]; then
    echo "NOTE: $library stays shared: the build found no static archive of lib$known"
  else
    fail "the executable needs $library"
  fi
done
grep -qx 'libc.so.6' <<<"$needed" || fail "the executable does not name libc.so.6: $needed"

symbols=$(objdump -T "$updater")
highest=$(grep -o 'GLIBC_[0-9][0-9.]*' <<<"$symbols" | sort -Vu | tail -1)
[ -n "$highest" ] || fail "no glibc symbol versions found"
if [ "$(printf '%s\n' GLIBC_2.35 "$highest" | sort -V | tail -1)" != GLIBC_2.35 ]; then
  fail "needs $highest, newer than GLIBC_2.35:"$'\n'"$(grep -F "$highest" <<<"$symbols")"
fi
if grep -q '\(GLIBCXX\|CXXABI\|GCC\)_[0-9]' <<<"$symbols"; then
  fail "links the shared C++ or GCC run-time:"$'\n'"$(grep '\(GLIBCXX\|CXXABI\|GCC\)_[0-9]' <<<"$symbols" | head)"
fi
readelf -S "$updater" | grep -q '\.symtab' && fail "the executable is not stripped"

# --- A run in a root with nothing but the C library ----------------------
if [ "$(id -u)" -eq 0 ]; then
  namespace=(unshare -m --propagation private)
else
  namespace=(unshare -rm --propagation private)
fi
if ! "${namespace[@]}" true 2>/dev/null; then
  echo "skipped: no private mount namespace here"
  [ "$failures" -eq 0 ] && exit 77 || exit 1
fi

work=$(mktemp -d)
xvfb=
cleanup() {
  [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

# The files of the root: the loader, and of the shared libraries as the
# loader of this machine resolves them, the C library's and those let in
# above; nothing else.
libraries=("$(readelf -l "$updater" | sed -n 's/.*interpreter: \(.*\)\]/\1/p')")
while read -r name path; do
  let_in=
  case " ${allowed[*]} " in *" $name "*) let_in=1 ;; esac
  for archive in ${without_archive//;/ }; do [[ $name == lib$archive.so* ]] && let_in=1; done
  [ -n "$let_in" ] && libraries+=("$path")
done < <(ldd "$updater" | awk '$2 == "=>" { print $1, $3 }')

# With a display when Xvfb is there: the X server's socket is reachable from
# the root, its fonts and font configuration are not.
display=
if command -v Xvfb >/dev/null; then
  Xvfb -displayfd 3 -screen 0 800x600x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
  xvfb=$!
  for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
  [ -s "$work/display" ] && display=":$(head -1 "$work/display")"
fi

mkdir -p "$work/root" "$work/out"
"${namespace[@]}" bash -c '
  set -e
  root=$1 updater=$2 out=$3 display=$4
  shift 4
  mount -t tmpfs -o mode=0755 tmpfs "$root"
  for library in "$@"; do
    mkdir -p "$root$(dirname "$library")"
    cp -L "$library" "$root$library"
  done
  cp "$updater" "$root/tovren"
  mkdir -p "$root/proc" "$root/media/KESTRIN" "$root/tmp/.X11-unix"
  mount --rbind /proc "$root/proc"
  [ -d /tmp/.X11-unix ] && mount --bind /tmp/.X11-unix "$root/tmp/.X11-unix"
  mount -t tmpfs -o mode=0755 tmpfs "$root/media/KESTRIN"
  mkdir -p "$root/media/KESTRIN/Vantrel/Maps/tur.it.2012.01"
  echo "old map" >"$root/media/KESTRIN/Vantrel/Maps/tur.it.2012.01/tur.dbp"
  echo "old library" >"$root/media/KESTRIN/Vantrel/TMC.dll"
  chmod a-w "$root/media/KESTRIN/Vantrel/TMC.dll"
  echo "traffic" >"$root/media/KESTRIN/TMC_debug.log"
  (cd "$root" && find . -path ./proc -prune -o -print | sort) >"$out/files"
  run=("$(command -v chroot)" "$root" /tovren --device=/media/KESTRIN)

  # As a script runs it: plain lines.
  set +e
  env -i PATH=/ "${run[@]}" </dev/null >"$out/stream.out" 2>"$out/stream.err"
  echo $? >"$out/stream.status"
  cat "$root/media/KESTRIN/version.log" >"$out/marker" 2>/dev/null
  ls "$root/media/KESTRIN/Vantrel/Maps" >"$out/maps"

  # On a terminal with no terminal description.
  if command -v script >/dev/null; then
    script -qec "env -i PATH=/ TERM=xterm ${run[*]}" /dev/null </dev/null >"$out/terminal.out" 2>&1
    echo $? >"$out/terminal.status"
  fi

  # With a display and no fonts.
  if [ -n "$display" ]; then
    env -i PATH=/ DISPLAY="$display" "${run[@]}" </dev/null >"$out/window.out" 2>"$out/window.err"
    echo $? >"$out/window.status"
  fi
  exit 0' _ "$work/root" "$updater" "$work/out" "$display" "${libraries[@]}" ||
  { fail "the minimal root could not be made"; exit 1; }

out=$work/out
unexpected=$(grep -v -e '^\.$' -e '^\./tovren$' -e '^\./media' -e '^\./tmp' -e '^\./lib' -e '^\./usr$' \
  -e '^\./usr/lib' <"$out/files")
[ -z "$unexpected" ] || fail "the root holds more than the C library:"$'\n'"$unexpected"
echo "the root holds: $(grep -c '\.so' "$out/files") shared libraries (${libraries[*]})"

[ "$(cat "$out/stream.status")" = 0 ] ||
  fail "in the minimal root: exit status $(cat "$out/stream.status")"$'\n'"$(cat "$out/stream.out" "$out/stream.err")"
[ "$(tail -1 "$out/stream.out")" = "end: updated" ] ||
  fail "in the minimal root: no 'end: updated' line:"$'\n'"$(cat "$out/stream.out")"
[ "$(cat "$out/marker")" = $'120831\r' ] || fail "in the minimal root: the marker is '$(cat "$out/marker")'"
grep -qx tur.it.2012.08 "$out/maps" && ! grep -qx tur.it.2012.01 "$out/maps" ||
  fail "in the minimal root: the map folders are $(cat "$out/maps")"

if [ -f "$out/terminal.status" ]; then
  terminal=$(tr -d '\r' <"$out/terminal.out")
  [ "$(cat "$out/terminal.status")" = 0 ] ||
    fail "on a terminal without a description: exit status $(cat "$out/terminal.status")"$'\n'"$terminal"
  grep -qx 'end: up-to-date' <<<"$terminal" ||
    fail "on a terminal without a description: no fallback to lines:"$'\n'"$terminal"
else
  echo "NOTE: no 'script' here: the terminal's fallback was not tried"
fi

if [ -f "$out/window.status" ]; then
  [ "$(cat "$out/window.status")" = 0 ] ||
    fail "with a display and no fonts: exit status $(cat "$out/window.status")"$'\n'"$(cat "$out/window.err")"
  grep -qx 'end: up-to-date' "$out/window.out" ||
    fail "with a display and no fonts: no fallback to lines:"$'\n'"$(cat "$out/window.out" "$out/window.err")"
  ! grep -q 'Fontconfig' "$out/window.err" ||
    fail "with a display and no fonts: the font library's own errors reach standard error:"$'\n'"$(cat "$out/window.err")"
else
  echo "NOTE: no Xvfb here: the window's fallback was not tried"
fi

if [ "$failures" -gt 0 ]; then
  echo "$failures failure(s)"
  exit 1
fi
echo "passed"
