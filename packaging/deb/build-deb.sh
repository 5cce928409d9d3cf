#!/usr/bin/env bash
# Makes the Debian package from a built tree: installs it under /usr into a
# staging root (stripped), adds what Debian expects of a binary package
# (compressed man pages and changelog, copyright, maintainer scripts,
# md5sums) and a control file whose dependencies dpkg-shlibdeps computes
# from the binaries, then builds the .deb.
#   packaging/deb/build-deb.sh BUILD_DIR VERSION ARCH RELEASE_DATE OUT.deb
set -euo pipefail
[ $# -eq 5 ] || { echo "usage: $0 BUILD_DIR VERSION ARCH RELEASE_DATE OUT.deb" >&2; exit 2; }
build="$(realpath "$1")" version="$2" arch="$3" date="$4" out="$(realpath -m "$5")"
here="$(cd "$(dirname "$0")" && pwd)"
name=mrq03-configure
maintainer="mrq03-configure maintainers <maintainers@users.noreply.c-seed-6fe93bc7.example>"

work="$build/deb/work"
root="$work/root"
rm -rf "$work"
mkdir -p "$root/DEBIAN" "$(dirname "$out")"
umask 022

DESTDIR="$root" cmake --install "$build" --prefix /usr >/dev/null

# The simulated device bus is for tests and demos only.
if find "$root" -name '*hidsim*' | grep -q .; then
  echo "build-deb: the simulated bus ended up in the package" >&2
  exit 1
fi

# Debian policy: man pages and changelogs compressed, reproducibly.
find "$root/usr/share/man" -type f -name '*.[0-9]' -exec gzip -9n {} +
doc="$root/usr/share/doc/$name"
mkdir -p "$doc"
install -m 0644 "$here/copyright" "$doc/copyright"
{
  echo "$name ($version) unstable; urgency=medium"
  echo
  echo "  * Release $version, packaged from the project's install rules."
  echo
  echo " -- $maintainer  $(LC_ALL=C date -u -R -d "$date")"
} | gzip -9n > "$doc/changelog.Debian.gz"
chmod 0644 "$doc/changelog.Debian.gz"

install -m 0755 "$here/postinst" "$here/postrm" "$root/DEBIAN/"

# The programs and the package's private library (not executable).
mapfile -t elves < <(find "$root/usr" -type f \( -perm -u+x -o -name '*.so' \) \
  -exec sh -c 'head -c4 "$1" | grep -q ELF' _ {} \; -print)

# Stripped as Debian's own packages are: no debugging sections, no notes.
for elf in "${elves[@]}"; do
  strip --remove-section=.comment --remove-section=.note --strip-unneeded "$elf"
done

# dpkg-shlibdeps reads the package's debian/control: a minimal one in a
# scratch folder is enough for it.
mkdir -p "$work/src/debian"
printf 'Source: %s\n\nPackage: %s\nArchitecture: any\n' "$name" "$name" > "$work/src/debian/control"
# The private library's folder is not on the loader's path: dpkg-shlibdeps
# is told where the programs find it. It warns that it cannot read a version
# from the library's unversioned name; a private library has none.
mapfile -t private < <(find "$root/usr/lib" -type f -name '*.so' -printf '-l%h\n' | sort -u)
depends="$(cd "$work/src" && dpkg-shlibdeps "${private[@]}" -O "${elves[@]}" | sed -n 's/^shlibs:Depends=//p')"
[ -n "$depends" ] || { echo "build-deb: dpkg-shlibdeps found no dependencies" >&2; exit 1; }

size="$(du -sk --exclude=DEBIAN "$root" | cut -f1)"
cat > "$root/DEBIAN/control" <<CONTROL
Package: $name
Version: $version
Architecture: $arch
Maintainer: $maintainer
Installed-Size: $size
Depends: $depends
Recommends: udev
Section: utils
Priority: optional
Description: firmware updater for the family's USB HID devices
 Lists every device of the family that is plugged in, with the firmware it
 runs and the firmware the tool carries for it, and updates one device end
 to end: password check, reading every settings record, reflashing through
 the bootloader, waiting for the device to come back, and writing the
 settings back.
 .
 The package brings a udev rule that lets the user logged in at the machine
 open the devices without root.
CONTROL

(cd "$root" && find usr -type f -print0 | sort -z | xargs -0 md5sum > DEBIAN/md5sums)
chmod 0644 "$root/DEBIAN/control" "$root/DEBIAN/md5sums"

dpkg-deb --root-owner-group -Zxz --build "$root" "$out" >/dev/null
echo "$out"
