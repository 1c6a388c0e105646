#!/usr/bin/env bash
# Runs the RealEngine tests of containers_test against a real engine started
# here, offline, as root, with its own data folder and socket:
#   container_engines.sh docker|podman CONTAINERS_TEST
# Makes images (from busybox-static), containers, volumes and build cache,
# then hands the socket and data folder to the test. The engine is stopped and
# everything it made removed on any exit. Exit 77 (skipped) without root or
# without the engine.
set -uo pipefail
ENGINE=$1
TEST=$2
SKIP=77

if [ "$(id -u)" -ne 0 ]; then echo "SKIPPED: the $ENGINE test needs root"; exit $SKIP; fi
BUSYBOX=$(command -v busybox || true)
if [ -z "$BUSYBOX" ] || ! file -L "$BUSYBOX" 2>/dev/null | grep -q 'statically linked'; then
  for b in /bin/busybox /usr/bin/busybox; do [ -x $b ] && BUSYBOX=$b; done
fi
case $ENGINE in
  docker) for c in dockerd /usr/bin/docker; do command -v $c >/dev/null || { echo "SKIPPED: $c not installed (docker.io)"; exit $SKIP; }; done ;;
  podman) command -v podman >/dev/null || { echo "SKIPPED: podman not installed"; exit $SKIP; } ;;
  *) echo "unknown engine $ENGINE"; exit 2 ;;
esac
[ -n "$BUSYBOX" ] || { echo "SKIPPED: busybox-static not installed"; exit $SKIP; }

R=$(mktemp -d /tmp/orvane-engine.XXXXXX)
chmod 755 "$R"
PID=
# What the daemon writes outside its folders; removed only when it was not there before.
LEFT_BEHIND=(/etc/docker/key.json /run/docker /run/containerd /run/runc)
declare -A EXISTED
for p in "${LEFT_BEHIND[@]}"; do [ -e "$p" ] && EXISTED[$p]=1; done

cleanup() {
  local rc=$?
  if [ -n "$PID" ] && kill -0 "$PID" 2>/dev/null; then
    kill -TERM "$PID"
    for _ in $(seq 1 100); do kill -0 "$PID" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$PID" 2>/dev/null
    wait "$PID" 2>/dev/null
  fi
  # Mounts left below the folder (Podman's overlay home, a container's root).
  awk -v r="$R" '$2 ~ "^"r {print $2}' /proc/mounts | sort -r | while read -r m; do
    umount "$m" 2>/dev/null || umount -l "$m" 2>/dev/null
  done
  rm -rf "$R"
  if [ "$ENGINE" = docker ]; then
    for p in "${LEFT_BEHIND[@]}"; do [ -z "${EXISTED[$p]:-}" ] && rm -rf "$p"; done
    rmdir /etc/docker 2>/dev/null
  fi
  exit $rc
}
trap cleanup EXIT INT TERM

mkdir -p "$R/rootfs/bin" "$R/rootfs/etc" "$R/rootfs/tmp" "$R/rootfs/var/tmp" "$R/ctx"
cp "$BUSYBOX" "$R/rootfs/bin/busybox"
for a in sh dd true sleep cat; do ln -sf busybox "$R/rootfs/bin/$a"; done
echo 'root:x:0:0:root:/:/bin/sh' > "$R/rootfs/etc/passwd"
tar -C "$R/rootfs" -cf "$R/tiny.tar" .
payload() { head -c 6000000 /dev/urandom > "$R/ctx/payload.bin"; }

S=$R/engine.sock
wait_for_socket() {
  for _ in $(seq 1 300); do
    curl -s --unix-socket "$S" http://localhost/_ping >/dev/null 2>&1 && return 0
    kill -0 "$PID" 2>/dev/null || break
    sleep 0.1
  done
  echo "the $ENGINE service did not start:"; cat "$R/engine.log"; return 1
}
run() { "$@" >>"$R/steps.log" 2>&1 || { echo "step failed: $*"; tail -20 "$R/steps.log"; exit 1; }; }

if [ "$ENGINE" = docker ]; then
  DATA=$R/data
  dockerd --storage-driver=overlay2 --iptables=false --ip6tables=false --bridge=none --ip-masq=false \
    --host "unix://$S" --data-root "$DATA" --exec-root "$R/exec" --pidfile "$R/docker.pid" >"$R/engine.log" 2>&1 &
  PID=$!
  wait_for_socket || exit 1
  C=(/usr/bin/docker -H "unix://$S")
  TINY=tiny:latest
  run "${C[@]}" import -c 'CMD ["/bin/sh"]' "$R/tiny.tar" $TINY
  printf 'FROM %s\nRUN dd if=/dev/zero of=/big bs=1M count=5 2>/dev/null\nCOPY payload.bin /payload.bin\nRUN echo built > /marker\n' $TINY > "$R/ctx/Dockerfile"
  payload; run env DOCKER_BUILDKIT=1 "${C[@]}" build --network none -t built:bk "$R/ctx"
  payload; run env DOCKER_BUILDKIT=1 "${C[@]}" build --network none -t built:bk "$R/ctx"
  payload; run env DOCKER_BUILDKIT=0 "${C[@]}" build --network none -t built:legacy "$R/ctx"
else
  DATA=$R/root
  printf '[containers]\ndefault_ulimits = ["nofile=20000:20000", "nproc=32768:32768"]\n' > "$R/containers.conf"
  export CONTAINERS_CONF=$R/containers.conf
  G=(--root "$DATA" --runroot "$R/runroot" --tmpdir "$R/tmp" --cgroup-manager cgroupfs --events-backend file
     --storage-driver overlay)
  podman "${G[@]}" system service --time=0 "unix://$S" >"$R/engine.log" 2>&1 &
  PID=$!
  wait_for_socket || exit 1
  C=(podman "${G[@]}")
  TINY=localhost/tiny:latest
  run "${C[@]}" import -c 'CMD ["/bin/sh"]' "$R/tiny.tar" $TINY
  printf 'FROM %s\nRUN dd if=/dev/zero of=/big bs=1M count=5 2>/dev/null\nCOPY payload.bin /payload.bin\nRUN echo built > /marker\n' $TINY > "$R/ctx/Dockerfile"
  payload; run "${C[@]}" build --pull=never --network none -t localhost/built:p "$R/ctx"
  payload; run "${C[@]}" build --pull=never --network none -t localhost/built:p "$R/ctx"
fi
run "${C[@]}" run --name c-ran --network none $TINY sh -c 'dd if=/dev/urandom of=/var/tmp/blob bs=1M count=6 2>/dev/null'
run "${C[@]}" create --name c-created --network none $TINY true
run "${C[@]}" volume create v-named
run "${C[@]}" run --name c-vol --network none -v v-named:/data $TINY sh -c 'dd if=/dev/urandom of=/data/f bs=1M count=3 2>/dev/null'
run "${C[@]}" run --name c-anon --network none -v /anon $TINY sh -c 'dd if=/dev/urandom of=/anon/f bs=1M count=4 2>/dev/null'
# Gone, leaving their volumes unused.
run "${C[@]}" rm c-vol c-anon
sync

ORVANE_TEST_ENGINE=$ENGINE ORVANE_TEST_ENGINE_SOCKET=$S ORVANE_TEST_ENGINE_DATA=$DATA ORVANE_TEST_ENGINE_IMAGE=$TINY \
  "$TEST" --gtest_filter='RealEngine.*'
