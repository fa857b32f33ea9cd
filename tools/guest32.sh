#!/usr/bin/env bash
# A small Linux machine under full-system emulation that runs 32-bit Windows programs with 32-bit
# Wine, for machines whose processor mode runs no 32-bit code.
#
#   guest32.sh build              build the guest once (cached; quick when it is there)
#   guest32.sh run SHARE JOB      boot it with the folder SHARE shared at the same path, run the
#                                 script JOB (a path inside SHARE), print its output as it comes,
#                                 and exit with its exit code
#   guest32.sh path               print the guest's folder
#
# The guest is kept outside the tree (KT_GUEST_DIR, default ~/.cache/kt-guest), keyed by what
# shapes it, so fresh clones reuse it. Its packages come from this machine's own apt
# configuration. It holds a kernel, 32-bit Wine with a ready prefix (/opt/kt-wine32), Xvfb, CTest
# and the test oracles.
#
# In the guest, JOB runs as root with KT_WINEPREFIX, KT_GUEST_CPUS and DISPLAY set (an Xvfb is
# running). Every run boots the image read-only with a throw-away overlay, so runs never change it.
# A run that prints nothing for KT_GUEST_QUIET_LIMIT seconds (default 3600, above the longest time
# limit of a single test program in the guest) is stuck and ends as a failure, however loaded the
# machine; KT_GUEST_TIMEOUT (seconds, default 10800; 0 for none) bounds the whole run.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
cache=${KT_GUEST_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/kt-guest}

# The packages inside the guest.
GUEST_PKGS=(
  linux-image-amd64 kmod initramfs-tools
  wine wine32:i386 xvfb xauth cmake
  libtiff-tools libjpeg-turbo-progs imagemagick srecord libxml2-utils fonts-dejavu-core openssl
)

# The guest's first program: mounts what Linux needs, shares the host folder, runs the job, and
# powers off. Its arguments come on the kernel command line (kt.share=, kt.job=).
read -r -d '' GUEST_INIT <<'INIT' || true
#!/bin/sh
export PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8
mountpoint -q /proc || mount -t proc proc /proc
mountpoint -q /sys || mount -t sysfs sys /sys
mountpoint -q /dev || mount -t devtmpfs dev /dev
mkdir -p /dev/pts /dev/shm
mount -t devpts devpts /dev/pts
mount -t tmpfs tmpfs /dev/shm
mount -t tmpfs tmpfs /tmp
mount -t tmpfs tmpfs /run
hostname ktguest
ip link set lo up 2>/dev/null
share= job= setup=
for a in $(cat /proc/cmdline); do
  case $a in
    kt.share=*) share=${a#kt.share=} ;;
    kt.job=*) job=${a#kt.job=} ;;
    kt.setup=1) setup=1 ;;
  esac
done
finish() {
  sync
  [ -n "$share" ] && umount "$share" 2>/dev/null
  mount -o remount,ro / 2>/dev/null
  sync
  echo o >/proc/sysrq-trigger
  sleep 30
}
if [ -n "$setup" ]; then
  # Build time: make the 32-bit prefix once, so runs don't pay for its first start.
  WINEPREFIX=/opt/kt-wine32 WINEARCH=win32 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" \
    /usr/lib/wine/wine wineboot -i >/dev/null 2>&1
  WINEPREFIX=/opt/kt-wine32 wineserver -w
  if [ -f /opt/kt-wine32/system.reg ]; then echo "KT-GUEST-SETUP-OK"; else echo "KT-GUEST-SETUP-FAILED"; fi
  finish
fi
modprobe 9pnet_virtio 2>/dev/null; modprobe 9p 2>/dev/null
mkdir -p "$share"
if ! mount -t 9p -o trans=virtio,version=9p2000.L,msize=512000 kt "$share"; then
  echo "KT-GUEST: could not mount the shared folder"
  finish
fi
Xvfb :90 -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
export DISPLAY=:90 KT_WINEPREFIX=/opt/kt-wine32 KT_GUEST_CPUS=$(nproc)
i=0; while [ ! -e /tmp/.X11-unix/X90 ] && [ $i -lt 100 ]; do sleep 0.1; i=$((i+1)); done
out=$(dirname "$job")
sh "$job" >"$out/output.log" 2>&1
echo $? >"$out/rc.tmp" && mv "$out/rc.tmp" "$out/rc"
finish
INIT

mirror_uri() {  # the Debian archive this machine's apt uses for bookworm
  local u=""
  if compgen -G "/etc/apt/sources.list.d/*.sources" >/dev/null; then
    u=$(awk '/^Types:/{t=$0} /^URIs:/{u=$2} /^Suites:/ && t ~ /deb( |$)/ && t !~ /deb-src/ && / bookworm( |$)/ {print u; exit}' \
        /etc/apt/sources.list.d/*.sources)
  fi
  if [ -z "$u" ] && [ -f /etc/apt/sources.list ]; then
    u=$(awk '$1=="deb" && $3=="bookworm" {print $2; exit}' /etc/apt/sources.list)
  fi
  [ -n "$u" ] || { echo "no bookworm archive in this machine's apt configuration" >&2; exit 1; }
  echo "$u"
}

host_packages() {
  local need=()
  command -v qemu-system-x86_64 >/dev/null || need+=(qemu-system-x86)
  command -v debootstrap >/dev/null || need+=(debootstrap)
  command -v mkfs.ext4 >/dev/null || need+=(e2fsprogs)
  if [ ${#need[@]} -gt 0 ]; then
    echo "installing: ${need[*]}"
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${need[@]}" >/dev/null 2>&1 || {
      apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${need[@]}" >/dev/null; }
  fi
}

# qemu with the settings every boot uses. SMAP off: with it, 32-bit Wine under TCG ends in a
# guest kernel oops.
boot() {  # boot DISK_OPTION KERNEL_ARGS [EXTRA_QEMU_ARGS...] ; sets qemu_pid
  local disk=$1 args=$2; shift 2
  local cpus mem
  cpus=$(nproc); [ "$cpus" -gt 8 ] && cpus=8
  mem=${KT_GUEST_MEMORY:-6G}
  qemu-system-x86_64 -machine q35 -accel tcg,thread=multi -cpu max,-smap,-la57 -smp "$cpus" -m "$mem" \
    -kernel "$guest/vmlinuz" -initrd "$guest/initrd.img" \
    -append "root=/dev/vda rw console=ttyS0 quiet panic=-1 init=/usr/local/sbin/kt-init $args" \
    $disk -display none -monitor none -no-reboot -serial "file:$console" "$@" &
  qemu_pid=$!
}

wait_qemu() {  # wait_qemu SECONDS [WATCHED_FILE QUIET_SECONDS]
  # -> 0 when qemu ended by itself, 1 on the time limit, 2 when the watched file stayed unchanged
  # for QUIET_SECONDS (nothing printed: the run is stuck, however slow or fast the machine is).
  local limit=$1 watched=${2:-} quiet=${3:-0} start=$SECONDS size=-1 now changed=$SECONDS
  while kill -0 "$qemu_pid" 2>/dev/null; do
    local why=0
    [ "$limit" -gt 0 ] && [ $((SECONDS - start)) -ge "$limit" ] && why=1
    if [ -n "$watched" ] && [ "$quiet" -gt 0 ]; then
      now=$(stat -c %s "$watched" 2>/dev/null || echo 0)
      [ "$now" != "$size" ] && { size=$now; changed=$SECONDS; }
      [ $((SECONDS - changed)) -ge "$quiet" ] && why=2
    fi
    if [ "$why" != 0 ]; then
      kill "$qemu_pid" 2>/dev/null; sleep 1; kill -9 "$qemu_pid" 2>/dev/null || true
      wait "$qemu_pid" 2>/dev/null || true
      return "$why"
    fi
    sleep 0.5
  done
  wait "$qemu_pid" 2>/dev/null || true
  return 0
}

build_guest() {
  [ -f "$guest/ready" ] && return 0
  host_packages
  mkdir -p "$cache"
  exec 8>"$cache/build.lock"
  flock 8
  # The lock is held while building only, never by the run that follows.
  if [ -f "$guest/ready" ]; then exec 8>&-; return 0; fi
  local t0=$SECONDS work=$cache/work-$key root
  root=$work/root
  rm -rf "$work"; mkdir -p "$work"
  local mounted=()
  unmount_all() { local m; for m in "${mounted[@]}"; do umount -l "$m" 2>/dev/null || true; done; mounted=(); }
  trap unmount_all EXIT
  local mirror; mirror=$(mirror_uri)
  echo "building the 32-bit test guest (once; cached in $cache)"
  local t=$SECONDS
  debootstrap --variant=minbase --arch=amd64 bookworm "$root" "$mirror" >"$work/debootstrap.log" 2>&1 || {
    tail -20 "$work/debootstrap.log"; echo "debootstrap failed" >&2; exit 1; }
  echo "base system: $((SECONDS - t)) s"; t=$SECONDS
  # The machine's own apt configuration: its archives and its settings.
  rm -f "$root"/etc/apt/sources.list "$root"/etc/apt/sources.list.d/*
  [ -f /etc/apt/sources.list ] && grep -E '^deb ' /etc/apt/sources.list >"$root/etc/apt/sources.list" || true
  local f
  for f in /etc/apt/sources.list.d/*.sources /etc/apt/sources.list.d/*.list; do
    [ -f "$f" ] || continue
    grep -q 'deb-src' "$f" && ! grep -qE '^Types: *deb *$|^deb ' "$f" && continue
    cp "$f" "$root/etc/apt/sources.list.d/"
  done
  for f in /etc/apt/apt.conf.d/99*; do [ -f "$f" ] && cp "$f" "$root/etc/apt/apt.conf.d/"; done
  for m in proc sys dev; do mount --bind "/$m" "$root/$m"; mounted=("$root/$m" "${mounted[@]}"); done
  cp /etc/resolv.conf "$root/etc/resolv.conf" 2>/dev/null || true
  chroot "$root" dpkg --add-architecture i386
  chroot "$root" apt-get update -qq >"$work/apt.log" 2>&1
  # No daemons start in the chroot; the packages unpack without a sync per file (the image is
  # made whole at the end or thrown away).
  printf '#!/bin/sh\nexit 101\n' >"$root/usr/sbin/policy-rc.d"; chmod +x "$root/usr/sbin/policy-rc.d"
  echo force-unsafe-io >"$root/etc/dpkg/dpkg.cfg.d/kt-unsafe-io"
  # The initial RAM disk holds only what mounts the guest's disk (made twice while the packages
  # install: with every module of the kernel it took a minute and more each time, and 35 MB that
  # every boot loads; so 5 s and 6 MB).
  mkdir -p "$root/etc/initramfs-tools/conf.d" "$root/usr/share/initramfs-tools/modules.d"
  echo MODULES=list >"$root/etc/initramfs-tools/conf.d/kt-guest.conf"
  printf '%s\n' virtio_pci virtio_blk ext4 >"$root/usr/share/initramfs-tools/modules.d/kt-guest.conf"
  DEBIAN_FRONTEND=noninteractive chroot "$root" apt-get install -y -qq --no-install-recommends "${GUEST_PKGS[@]}" \
      >>"$work/apt.log" 2>&1 || { tail -30 "$work/apt.log"; echo "guest packages failed to install" >&2; exit 1; }
  chroot "$root" apt-get clean
  rm -f "$root/usr/sbin/policy-rc.d" "$root/etc/dpkg/dpkg.cfg.d/kt-unsafe-io"
  echo "packages: $((SECONDS - t)) s"; t=$SECONDS
  unmount_all
  trap - EXIT
  printf '%s\n' "$GUEST_INIT" >"$root/usr/local/sbin/kt-init"
  chmod +x "$root/usr/local/sbin/kt-init"
  echo "ktguest" >"$root/etc/hostname"
  local kernel initrd
  kernel=$(ls "$root"/boot/vmlinuz-* | sort -V | tail -1)
  initrd=$(ls "$root"/boot/initrd.img-* | sort -V | tail -1)
  cp "$kernel" "$work/vmlinuz"; cp "$initrd" "$work/initrd.img"
  local size_mb
  size_mb=$(( $(du -sm "$root" | cut -f1) + 2048 ))
  mkfs.ext4 -q -F -L ktroot -d "$root" "$work/root.img" "${size_mb}M"
  rm -rf "$root"
  echo "disk image: $((SECONDS - t)) s"; t=$SECONDS
  # First boot, writable: make the Wine prefix.
  local g=$guest; guest=$work; console=$work/setup-console.log
  boot "-drive file=$work/root.img,format=raw,if=virtio,cache=unsafe" "kt.setup=1"
  wait_qemu 900 || { echo "the guest's first boot did not finish" >&2; exit 1; }
  guest=$g
  grep -q KT-GUEST-SETUP-OK "$work/setup-console.log" || {
    tail -30 "$work/setup-console.log"; echo "the guest could not make its Wine prefix" >&2; exit 1; }
  rm -f "$work/setup-console.log"
  echo "first boot (the Wine prefix): $((SECONDS - t)) s"
  touch "$work/ready"
  rm -rf "$guest"; mv "$work" "$guest"
  # Guests of other versions of this script that no run has used for a day go.
  for f in "$cache"/guest-*; do
    [ "$f" = "$guest" ] && continue
    [ -n "$(find "$f" -maxdepth 1 \( -name ready -o -name used \) -mmin -1440 2>/dev/null)" ] || rm -rf "$f"
  done
  exec 8>&-
  echo "guest built in $((SECONDS - t0)) s"
}

run_job() {  # run_job SHARE JOB
  local share job dir
  share=$(cd "$1" && pwd); job=$(cd "$(dirname "$2")" && pwd)/$(basename "$2")
  case $job in "$share"/*) ;; *) echo "the job must lie inside the shared folder" >&2; exit 2 ;; esac
  build_guest
  touch "$guest/used"
  dir=$(dirname "$job")
  rm -f "$dir/rc" "$dir/output.log"; : >"$dir/output.log"
  console=$dir/console.log
  # The guest's kernel finds the emulated processors' clocks unsynchronised and would read the time
  # from the emulated HPET, a device access that every processor makes under one lock of the
  # emulator (Wine reads the time all the while); the processors' clocks are the host's own.
  boot "-drive file=$guest/root.img,format=raw,if=virtio,snapshot=on" "kt.share=$share kt.job=$job tsc=reliable clocksource=tsc" \
    -virtfs "local,path=$share,mount_tag=kt,security_model=none,id=kt"
  # The job's output, as it comes.
  tail -n +1 -f --pid="$qemu_pid" "$dir/output.log" &
  local tail_pid=$! ok=0 limit=${KT_GUEST_TIMEOUT:-10800} quiet=${KT_GUEST_QUIET_LIMIT:-3600}
  wait_qemu "$limit" "$dir/output.log" "$quiet" || ok=$?
  sleep 0.3; kill "$tail_pid" 2>/dev/null || true; wait "$tail_pid" 2>/dev/null || true
  case $ok in
    1) echo "the guest did not finish within $limit s" >&2; return 124 ;;
    2) echo "the guest's run printed nothing for $quiet s: it is stuck; its console:" >&2
       tail -30 "$console" >&2
       [ -s "$dir/guest-state.log" ] && echo "what it was doing, every two minutes: $dir/guest-state.log" >&2
       return 124 ;;
  esac
  if [ ! -f "$dir/rc" ]; then
    echo "the guest ended without a result; its console:" >&2; tail -30 "$console" >&2; return 125
  fi
  return "$(cat "$dir/rc")"
}

# The guest is keyed by what shapes it (its packages, its first program, how it is built and
# booted), so changes to how runs are made reuse it.
key=$( { printf '%s\n' "${GUEST_PKGS[@]}" "$GUEST_INIT"; declare -f build_guest boot mirror_uri; } | sha256sum | cut -c1-12)
guest=$cache/guest-$key

cmd=${1:-}
case "$cmd" in
  build) build_guest ;;
  run) [ $# -eq 3 ] || { echo "usage: guest32.sh run SHARE JOB" >&2; exit 2; }; run_job "$2" "$3" ;;
  path) echo "$guest" ;;
  *) sed -n '2,18p' "$0"; exit 2 ;;
esac
