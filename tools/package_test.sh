#!/bin/bash
# The Debian package of a build, made as a release is (cpack -G DEB):
#   - it holds the executable, the desktop entry, the icons at every size of
#     the icon theme, and the manual page;
#   - it asks for nothing but the C library (and what the build found no
#     static archive of, as the configure step reported it; never ISA-L,
#     whose archive the build makes where the distribution has none);
#   - lintian finds no error in it (skipped with a note where lintian is
#     not installed).
#
#   package_test.sh <build folder> [<libraries without an archive, ";"-separated>]
set -u
build=$(realpath "$1")
without_archive=${2:-}
for tool in cpack dpkg-deb; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool is not installed"; exit 77; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

(cd "$build" && cpack -G DEB -B "$work" >"$work/cpack.log" 2>&1) ||
  { cat "$work/cpack.log"; echo "FAIL: cpack -G DEB failed"; exit 1; }
package=$(ls "$work"/*.deb 2>/dev/null | head -1)
[ -n "$package" ] || { cat "$work/cpack.log"; echo "FAIL: no package made"; exit 1; }
echo "package: $(basename "$package")"

contents=$(dpkg-deb -c "$package" | awk '{ print $6 }' | sed 's|^\./|/|')
expected=(/usr/bin/tovren /usr/share/applications/tovren.desktop /usr/share/man/man1/tovren.1.gz
          /usr/share/doc/tovren/copyright)
for size in 16 22 24 32 48 64 128 256; do
  expected+=("/usr/share/icons/hicolor/${size}x${size}/apps/tovren.png")
done
for file in "${expected[@]}"; do
  grep -qx "$file" <<<"$contents" || fail "the package does not hold $file"
done

# Only the C library, and the libraries the build found no static archive of.
depends=$(dpkg-deb -f "$package" Depends)
echo "Depends: $depends"
IFS=, read -ra dependencies <<<"$depends"
for dependency in "${dependencies[@]}"; do
  name=$(awk '{ print $1 }' <<<"$dependency")
  [ "$name" = libc6 ] && continue
  if [[ $name == libisal* ]]; then
    fail "the package depends on $name: ISA-L is always linked from its archive"
    continue
  fi
  known=
  for archive in ${without_archive//;/ }; do [[ $name == lib$archive* ]] && known=1; done
  if [ -n "$known" ]; then
    echo "NOTE: the package depends on $name: the build found no static archive of it"
  else
    fail "the package depends on $name"
  fi
done

if command -v lintian >/dev/null; then
  lintian --no-tag-display-limit "$package" >"$work/lintian.log" 2>&1
  grep '^E:' "$work/lintian.log" && fail "lintian finds errors in the package"
  grep -v '^E:' "$work/lintian.log"
else
  echo "NOTE: lintian is not installed (Debian's lintian): the package was not checked by it"
fi

if [ "$failures" -gt 0 ]; then
  echo "$failures failure(s)"
  exit 1
fi
echo "passed"
