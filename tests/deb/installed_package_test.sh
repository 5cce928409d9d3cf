#!/usr/bin/env bash
# Unpacks the Debian package into a throwaway root, checks what it installs,
# then starts the installed program with the simulated bus preloaded (as the
# demo does) and waits until it has listed every device of the demo scenario
# and heard from each one running its firmware. Needs a display (xvfb-run).
#   installed_package_test.sh PACKAGE.deb LIBMRQ_HIDSIM.so SOURCE_DIR VERSION
set -uo pipefail
deb="$1" preload="$2" src="$3" version="$4"
scenario="$src/scripts/demo.scenario"
failures=0
# The installed programs find their private library through their run path alone.
unset LD_LIBRARY_PATH
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

tmp="$(mktemp -d)"
app=""
cleanup() { [ -n "$app" ] && kill "$app" 2>/dev/null; rm -rf "$tmp"; }
trap cleanup EXIT
root="$tmp/root"
dpkg-deb -x "$deb" "$root" || { echo "FAIL: cannot unpack $deb" >&2; exit 1; }
dpkg-deb -e "$deb" "$tmp/control" || { echo "FAIL: no control area in $deb" >&2; exit 1; }

# --- what the package installs ---------------------------------------------
bin="$root/usr/bin/mrq03-configure"
[ -x "$bin" ] || fail "usr/bin/mrq03-configure is missing or not executable"
cmp -s "$root/usr/lib/udev/rules.d/70-mrq03-configure.rules" "$src/packaging/udev/70-mrq03-configure.rules" \
  || fail "the udev rule is not installed in /usr/lib/udev/rules.d as the project carries it"
grep -qx 'Icon=mrq03-configure' "$root/usr/share/applications/org.mrq03.configure.desktop" 2>/dev/null \
  || fail "the desktop entry is missing or names another icon"
for size in 16 32 48 64 128; do
  png="$root/usr/share/icons/hicolor/${size}x${size}/apps/mrq03-configure.png"
  # PNG header: width and height (4 bytes each), bit depth, colour type 6 = RGBA.
  header="$(od -An -tu1 -j16 -N10 "$png" 2>/dev/null | tr -s ' ' | sed 's/^ //')"
  [ "$header" = "0 0 0 $size 0 0 0 $size 8 6" ] || fail "no ${size}x${size} RGBA icon (header: $header)"
done
grep -q "<release version=\"$version\"" "$root/usr/share/metainfo/org.mrq03.configure.metainfo.xml" 2>/dev/null \
  || fail "the metainfo is missing or does not name release $version"
zcat "$root/usr/share/man/man1/mrq03-configure.1.gz" 2>/dev/null | grep -q "^\.TH MRQ03-CONFIGURE 1 .*$version" \
  || fail "the man page is missing or not of version $version"
cli="$root/usr/bin/mrq03-cli"
[ -x "$cli" ] || fail "usr/bin/mrq03-cli is missing or not executable"
zcat "$root/usr/share/man/man1/mrq03-cli.1.gz" 2>/dev/null | grep -q "^\.TH MRQ03-CLI 1 .*$version" \
  || fail "the command-line program's man page is missing or not of version $version"
for doc in copyright changelog.Debian.gz; do
  [ -s "$root/usr/share/doc/mrq03-configure/$doc" ] || fail "usr/share/doc/mrq03-configure/$doc is missing"
done

# --- the catalogue: one private library that both programs load from the package
mapfile -t catalogue < <(cd "$root" && find . -name 'libmrq_package.so*' | sed 's|^\./||')
if [ ${#catalogue[@]} -ne 1 ]; then
  fail "the package should carry the catalogue library once, it carries: ${catalogue[*]:-nothing}"
else
  library="$root/${catalogue[0]}"
  [[ "${catalogue[0]}" =~ ^usr/lib/([^/]+/)?mrq03-configure/libmrq_package\.so$ ]] \
    || fail "the catalogue library is not in the package's private folder: ${catalogue[0]}"
  [ -x "$library" ] && fail "the catalogue library is executable"
  # A line of an image text (S-records are the library's long strings): the
  # programs must not carry the images themselves.
  record="$(strings -n 200 "$library" | grep -m1 '^S[123]')"
  [ -n "$record" ] || fail "the catalogue library holds no image text"
  for program in "$bin" "$cli"; do
    resolved="$(ldd "$program" 2>&1 | awk '$1 == "libmrq_package.so" && $3 != "not" { print $3 }')"
    [ -n "$resolved" ] && [ "$(realpath -m "$resolved")" = "$(realpath "$library")" ] \
      || fail "$(basename "$program") does not load the catalogue library from the package (it finds: ${resolved:-nothing})"
    [ -n "$record" ] && grep -qF "$record" "$program" && fail "$(basename "$program") carries the image texts itself"
  done
  # The installed console lists the catalogue the project defines, in its order.
  listed="$("$cli" images 2>&1 | awk 'NR > 1 { print $1 }')"
  defined="$(sed -n 's/^MRQ_IMAGE([0-9]*, "\([^"]*\)").*/\1/p' "$src/package/CatalogueImages.def")"
  [ -n "$defined" ] && [ "$listed" = "$defined" ] \
    || fail "the installed mrq03-cli does not list the catalogue's images: $(head -c 300 <<<"$listed")"
fi

# --- the control area ---------------------------------------------------------
grep -q "^Version: $version-" "$tmp/control/control" || fail "the package version is not $version-<revision>"
depends="$(sed -n 's/^Depends: //p' "$tmp/control/control")"
for lib in libhidapi-hidraw0 libwxgtk3.2 libc6; do
  [[ "$depends" == *"$lib"* ]] || fail "Depends lacks $lib: $depends"
done
for script in postinst postrm; do
  grep -q 'udevadm control --reload-rules' "$tmp/control/$script" 2>/dev/null \
    || fail "$script does not reload the udev rules"
done

# --- the production program: real hidapi, no simulated bus ------------------
needed="$(readelf -d "$bin" 2>/dev/null | sed -n 's/.*Shared library: \[\(.*\)\]/\1/p')"
grep -q '^libhidapi-hidraw\.so' <<<"$needed" || fail "the program does not load hidapi's hidraw library"
grep -q hidsim <<<"$needed" && fail "the program loads the simulated bus"
find "$root" -name '*hidsim*' | grep -q . && fail "the package carries the simulated bus"
grep -q MRQ_SIM_SCENARIO "$bin" && fail "the simulated bus is compiled into the program"
[ "$(env -u DISPLAY "$bin" --version)" = "mrq03-configure $version" ] || fail "--version does not print $version"
[ "$(env -u DISPLAY "$cli" --version)" = "mrq03-cli $version" ] || fail "mrq03-cli --version does not print $version"
needed="$(readelf -d "$cli" 2>/dev/null | sed -n 's/.*Shared library: \[\(.*\)\]/\1/p')"
grep -q '^libhidapi-hidraw\.so' <<<"$needed" || fail "mrq03-cli does not load hidapi's hidraw library"
grep -qE 'gtk|wx_gtk' <<<"$needed" && fail "mrq03-cli loads a GUI toolkit"

# --- the installed program lists the simulated devices ----------------------
# Expected: every device line of the scenario listed (a device sitting in its
# bootloader under its bootloader serial), and every device running its
# firmware answering the program's firmware question.
mapfile -t lines < <(sed -e 's/#.*//' -e '/^[[:space:]]*$/d' "$scenario")
running=()
for line in "${lines[@]}"; do
  pid="$(sed -n 's/.*\bpid=\([0-9]*\).*/\1/p' <<<"$line")"
  serial="$(sed -n 's/.*\bserial="\{0,1\}\([^" ]*\).*/\1/p' <<<"$line")"
  [[ "$line" =~ (^bootloader|inboot=1) ]] || running+=("answered $pid $serial")
done
trace="$tmp/trace"
: >"$trace"
HOME="$tmp" XDG_STATE_HOME="$tmp/state" XDG_CONFIG_HOME="$tmp/config" MRQ_SIM_SCENARIO="$scenario" MRQ_SIM_TRACE="$trace" \
  LD_PRELOAD="$preload" "$bin" &
app=$!
listed_all() {
  [ "$(grep -c '^listed ' "$trace")" -ge "${#lines[@]}" ] || return 1
  for want in "${running[@]}"; do grep -qx "$want" "$trace" || return 1; done
}
# The deadline only guards against a hang; a slow machine just takes longer.
for _ in $(seq 1 600); do
  listed_all && break
  kill -0 "$app" 2>/dev/null || break
  sleep 0.5
done
if ! listed_all; then
  fail "the installed program did not list every demo device; its trace:"
  cat "$trace" >&2
fi
kill -0 "$app" 2>/dev/null || fail "the installed program ended on its own"
kill "$app" 2>/dev/null
wait "$app" 2>/dev/null
app=""

[ "$failures" -eq 0 ] && echo "the package installs and its program lists the ${#lines[@]} demo devices"
exit $((failures > 0))
