#!/usr/bin/env bash
# The Debian package under a real, booted systemd, checked as an operator
# would check it:
#   1. build the package as the package stage does (the same build folder and
#      settings, so after that stage this is only cpack);
#   2. boot a systemd container from the host's own tree, install the package;
#   3. both units pass `systemd-analyze verify`, and `systemd-analyze security`
#      rates each at most 1.5;
#   4. status-monitor.service against a paced status server on its built-in
#      port (the container's network is its own, so no other run can hold
#      it): each record's report is in the journal within 1 s of the send,
#      the last one before a quiet spell too;
#   5. the server stops: `journalctl -p err` shows its failure lines and
#      nothing else;
#   6. `systemctl kill -s KILL`: systemd starts it again within 7 s;
#   7. `systemctl stop` in the middle of a stream: no line of the monitor's
#      journal is a fragment;
#   8. two instances of status-monitor@.service against two servers at once
#      (on ports that the kernel handed out, which the instances' names give;
#      one of them enabled), each with its own lines; an instance with a bad
#      name fails at once, the message and usage in its journal at level err,
#      and is not restarted;
#   9. the fallback: an instance whose journal's native socket is out of its
#      reach (InaccessiblePaths=) says so once and writes to the journal's
#      stream; a server whose lines are longer than journald's LineMax, with
#      level prefixes where journald would cut them: every piece of the echo
#      at level 7, of a 60 KB report value at 6, none longer than the
#      monitor's bound, the pieces joined are the line, nothing in -p err;
#  9b. the journal's own protocol (systemd_native_journal.py): a 100 KB line
#      of words sent at once is one entry, byte for byte; a record is one
#      entry whose values (a trailing space, 60 KB, a forged PRIORITY=0,
#      MESSAGE= or _SYSTEMD_UNIT= line) are exact in MESSAGE and in their
#      STATUS_* fields, no entry or field of the server's making;
#      `journalctl STATUS_STATE=FAILED` finds exactly the failed records;
#  9c. the fleet at a glance: `systemctl status` of an instance shows its
#      status line, connected with its records and, once its server stops,
#      not connected with the refusal; Debian's prometheus-node-exporter
#      serves its metrics from the textfile folder (no scrape error), the
#      record counter moving; a stopped instance leaves no link behind;
#  10. systemd-journal-remote on loopback, systemd-journal-upload sending to
#      it: the monitor's entries arrive with their levels and fields, the
#      long-line pieces too, and -p err on the remote journal shows the
#      failures;
#  11. dpkg --purge stops the instances that still run, and leaves neither
#      the link of the enabled one nor a failed unit.
#  12. the package again: instances named with a dash in both spellings (as
#      written and as systemd-escape writes it) connect; after dpkg --remove,
#      dpkg -i brings the enabled one back; dpkg -i over the installed
#      package restarts the running ones; the purge takes their links.
# Prints the figures: latency from send to journal, restart time, exposure.
#
# The container (a booted systemd on an overlay of the host's own tree, driven
# through nsenter) is set up and taken down by systemd_container.sh beside
# this script; the checks of the journal's contents are the Python programs
# systemd_*.py beside it.
#
# Needs root. Cleans up whatever happens: the container is powered off (or
# killed) and both mounts are removed on every way out.
set -euo pipefail
# shellcheck source=tools/test_stages/stage_lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/stage_lib.sh"
# shellcheck source=tools/test_stages/systemd_container.sh
source tools/test_stages/systemd_container.sh

build="build-package"
remote_port=19532 # systemd-journal-remote's own
max_exposure=1.5
max_latency_s=1.0
max_restart_s=7
machine="status-monitor-ci-$$"

if ((EUID != 0)); then
  echo "systemd: needs root (mounts, systemd-nspawn)" >&2
  exit 1
fi

fail() {
  echo "systemd: $*" >&2
  exit 1
}

# --- 1. the package, and the status servers' program -------------------------------
build_package "$build"
# status-peer, the loopback kit's status server, paces the records; it is
# built alone, without the tests, in a folder of its own.
peer_build="build-status-peer"
run cmake -S . -B "$peer_build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DWARNINGS_AS_ERRORS=ON \
  -DBUILD_TESTING=OFF -DBUILD_TEST_PEERS=ON
run cmake --build "$peer_build" -j "$jobs" --target status-peer
# status-monitor.service's server: the built-in one of the package's build.
built_in_port=$(sed -n 's/^STATUS_SERVER_PORT:STRING=//p' "$build/CMakeCache.txt")
[[ $(sed -n 's/^STATUS_SERVER_HOST:STRING=//p' "$build/CMakeCache.txt") == localhost ]] ||
  fail "the package's build is not for a server on localhost"

# --- 2. the container ---------------------------------------------------------------
container_prepare "$machine"
ci=/var/tmp/status-monitor-ci # inside the container
mkdir -p "$root$ci"
# Every dpkg run would rebuild man-db's index (seconds each, longer on a busy
# machine); the container's manual pages are none of the stage's business.
rm -f "$root/var/lib/man-db/auto-update"
cp "$deb" "$root$ci/"
cp "$peer_build/bin/status-peer" "$root$ci/"
container_boot

run in_container dpkg -i "$ci/$(basename "$deb")"
in_container systemctl daemon-reload

# Journal entries of a unit as JSON, one per line.
journal_json() {
  in_container journalctl --no-pager -o json "$@"
}

# --- 3. verify and security -------------------------------------------------------
units=(/usr/lib/systemd/system/status-monitor.service /usr/lib/systemd/system/status-monitor@.service)
verify=$(in_container systemd-analyze verify "${units[@]}" 2>&1) ||
  fail "systemd-analyze verify failed: $verify"
[[ -z $verify ]] || fail "systemd-analyze verify is not clean: $verify"
if grep -q '^Documentation=.*man:' "$root${units[0]}" "$root${units[1]}"; then
  fail "a unit names a man: page, which verify can check only where man is installed"
fi
exposure_of() { # UNIT: its overall exposure, as the loaded unit has it
  local report
  report=$(in_container systemd-analyze security "$1" 2>&1)
  local score
  score=$(sed -n "s/.*Overall exposure level for $1: \([0-9.]*\).*/\1/p" <<<"$report")
  if [[ -z $score ]] || ! awk -v e="$score" -v m="$max_exposure" 'BEGIN { exit !(e <= m) }'; then
    echo "$report" >&2
    fail "$1: exposure '$score', more than $max_exposure"
  fi
  echo "$score"
}
exposure_plain=$(exposure_of status-monitor.service)
exposure_instance=$(exposure_of status-monitor@localhost.service)
echo "systemd: verify clean; exposure status-monitor.service $exposure_plain," \
  "status-monitor@localhost.service $exposure_instance (at most $max_exposure)" >&2

# --- 4. reports reach the journal at once -------------------------------------------
# server NAME PORT FIRST_ID COUNT PACE: a paced status server as a unit of its
# own, its log in $ci/NAME.log, on PORT (0: one that the kernel hands out);
# waits until it listens and sets server_port to its port.
# An optional sixth argument is the records' shape ("long").
server() {
  in_container systemd-run --quiet --unit="status-server-$1" \
    --property=StandardOutput="file:$ci/$1.log" \
    "$ci/status-peer" "$2" paced "$3" "$4" "$5" "${@:6}"
  for _ in $(seq 100); do
    server_port=$(sed -n 's/^listening on 127\.0\.0\.1:\([0-9]*\)$/\1/p' "$root$ci/$1.log" 2>/dev/null)
    [[ -n $server_port ]] && return 0
    sleep 0.1
  done
  fail "the status server $1 does not listen"
}
sent_count() { grep -c '^sent ' "$root$ci/$1.log" 2>/dev/null || true; }
wait_sent() { # NAME COUNT SECONDS
  for _ in $(seq $(($3 * 10))); do
    (($(sent_count "$1") >= $2)) && return 0
    sleep 0.1
  done
  fail "the status server $1 sent $(sent_count "$1") records in $3 s, not $2"
}

records_a=8
server a "$built_in_port" 1001 "$records_a" 0.5
run in_container systemctl enable --now status-monitor.service
[[ $(in_container systemctl is-active status-monitor.service) == active ]] ||
  fail "status-monitor.service did not start"
wait_sent a "$records_a" 30
# The quiet spell: the server sends nothing more; the last report must be in
# the journal all the same.
sleep 3
# Per record sent: its id and the seconds from its send to the journal entry
# of its report's last line, or "missing".
latencies=$(journal_json -u status-monitor.service |
  python3 tools/test_stages/systemd_report_latencies.py "$root$ci/a.log")
echo "systemd: send to journal, per record (s): $(awk '{ printf "%s ", $2 }' <<<"$latencies")" >&2
missing=$(awk '$2 == "missing" { printf "%s ", $1 }' <<<"$latencies")
[[ -z $missing ]] || fail "no report in the journal for the records $missing"
last_latency=$(tail -n 1 <<<"$latencies" | awk '{ print $2 }')
max_latency=$(awk 'BEGIN { m = 0 } { if ($2 > m) m = $2 } END { print m }' <<<"$latencies")
median_latency=$(awk '{ print $2 }' <<<"$latencies" | sort -n |
  awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }')
echo "systemd: latency median $median_latency s, at most $max_latency s; the last record before" \
  "the quiet spell: $last_latency s (limit $max_latency_s s)" >&2
awk -v m="$max_latency" -v l="$max_latency_s" 'BEGIN { exit !(m <= l) }' ||
  fail "a report reached the journal more than $max_latency_s s after its record was sent"

# --- 5. the server stops: journalctl -p err ------------------------------------------
in_container systemctl stop status-server-a.service
# The lost connection, then refused connects every 2 s.
sleep 5
failure_line='^([0-9]{2}:[0-9]{2}:[0-9]{2}\.[0-9]{3} ?Error: .*|.*\(E[A-Za-z]+\))$'
# Both looks at the journal end at the same moment, a second ago (long since
# stored), since the monitor goes on logging refused connects meanwhile.
until=$(date -d '-1 second' '+%Y-%m-%d %H:%M:%S')
errors=$(in_container journalctl --no-pager -u status-monitor.service -p err -o cat --until "$until")
echo "systemd: journalctl -u status-monitor -p err shows:" >&2
sed 's/^/  /' <<<"$errors" >&2
grep -q 'Error: Connection Closed Gracefully. (EIdConnClosedGracefully)$' <<<"$errors" ||
  fail "journalctl -p err lacks the lost connection"
grep -q '^Connection refused. (EIdConnectException)$' <<<"$errors" ||
  fail "journalctl -p err lacks the refused connects (both lines of each)"
if grep -Evq "$failure_line" <<<"$errors"; then
  fail "journalctl -p err shows lines that are not failure lines"
fi
all_failures=$(in_container journalctl --no-pager -u status-monitor.service -o cat --until "$until" |
  grep -Ec "$failure_line" || true)
if (($(wc -l <<<"$errors") != all_failures)); then
  fail "$all_failures failure lines in the journal, but -p err shows $(wc -l <<<"$errors")"
fi

# --- 6. systemctl kill -s KILL: restarted ----------------------------------------------
# Timed on the monotonic clock, which the container shares with the host:
# from just before the kill to the start of the new process, as systemd
# recorded it.
old_pid=$(in_container systemctl show -P MainPID status-monitor.service)
killed_at_us=$(python3 -c 'import time; print(time.monotonic_ns() // 1000)')
in_container systemctl kill -s KILL status-monitor.service
restart_s=
for _ in $(seq $((max_restart_s * 10 + 30))); do
  pid=$(in_container systemctl show -P MainPID status-monitor.service)
  if [[ $pid != 0 && $pid != "$old_pid" ]]; then
    started_us=$(in_container systemctl show -P ExecMainStartTimestampMonotonic status-monitor.service)
    restart_s=$(awk -v a="$killed_at_us" -v b="$started_us" 'BEGIN { printf "%.2f", (b - a) / 1e6 }')
    break
  fi
  sleep 0.1
done
[[ -n $restart_s ]] || fail "status-monitor.service was not restarted after SIGKILL"
# The new main process exists from its fork on, but a unit of type notify
# counts as active only once the program says it runs its loop (READY=1):
# "activating" until then.
# A process that dies at once would show as "activating" too (waiting for
# the next restart), so the one started by the restart must be the one
# that runs.
state=
for _ in $(seq 100); do
  state=$(in_container systemctl is-active status-monitor.service || true)
  [[ $state != activating ]] && break
  sleep 0.1
done
[[ $state == active ]] || fail "status-monitor.service is $state, not active, after its restart"
[[ $(in_container systemctl show -P MainPID status-monitor.service) == "$pid" ]] ||
  fail "the process started by the restart ($pid) ended"
echo "systemd: restarted $restart_s s after systemctl kill -s KILL (limit $max_restart_s s)" >&2
awk -v r="$restart_s" -v m="$max_restart_s" 'BEGIN { exit !(r <= m) }' ||
  fail "the restart took longer than $max_restart_s s"

# --- 7. systemctl stop mid-stream: no fragment -----------------------------------------
server a2 "$built_in_port" 1101 100000 0.3
wait_sent a2 5 30
sleep 0.15 # between two records
in_container systemctl stop status-monitor.service
# Every line the monitor wrote, in all its runs, must be whole: a line of its
# log or an echo of a whole record sent to it.
journal_json _SYSTEMD_UNIT=status-monitor.service |
  python3 tools/test_stages/systemd_whole_lines.py "$root$ci/a.log" "$root$ci/a2.log" ||
  fail "systemctl stop (or kill) left a fragment"
in_container systemctl stop status-server-a2.service

# --- 8. template instances ---------------------------------------------------------------
server b 0 2001 100000 0.3
instance_b="status-monitor@localhost:$server_port.service"
server c 0 3001 100000 0.3
instance_c="status-monitor@127.0.0.1:$server_port.service"
# One enabled, as an operator makes it last: the purge must take its link.
run in_container systemctl enable --now "$instance_b"
run in_container systemctl start "$instance_c"
own_lines() { # INSTANCE HOST FIRST_ID: its reports are its server's, and enough
  local log
  for _ in $(seq 200); do
    log=$(in_container journalctl --no-pager -u "$1" -o cat)
    (($(grep -c '^SYSLOG.ID: ' <<<"$log") >= 3)) && break
    sleep 0.1
  done
  grep -q "Connected to $2\$" <<<"$log" || fail "$1: no 'Connected to $2'"
  local ids
  ids=$(sed -n 's/^SYSLOG.ID: //p' <<<"$log")
  (($(wc -w <<<"$ids") >= 3)) || fail "$1: fewer than 3 reports in 20 s"
  for id in $ids; do
    ((id >= $3 && id < $3 + 1000)) || fail "$1 reported record $id, not one of its server's"
  done
  if grep "Connected to" <<<"$log" | grep -vq "Connected to $2\$"; then
    fail "$1 connected elsewhere than $2"
  fi
  echo "systemd: $1: $(wc -w <<<"$ids") reports, all of its own server" >&2
}
own_lines "$instance_b" localhost 2001
own_lines "$instance_c" 127.0.0.1 3001

# A bad instance name: failed at once, the usage in its journal, no restart.
for bad in 'localhost:0' 'bad_host' 'localhost:80:81'; do
  unit="status-monitor@$bad.service"
  in_container systemctl start "$unit" || true
  for _ in $(seq 100); do
    [[ $(in_container systemctl is-failed "$unit" || true) == failed ]] && break
    sleep 0.1
  done
  [[ $(in_container systemctl is-failed "$unit" || true) == failed ]] || fail "$unit did not fail"
  sleep 1 # longer than nothing, shorter than RestartSec: a restart would show
  [[ $(in_container systemctl show -P NRestarts "$unit") == 0 ]] || fail "$unit was restarted"
  [[ $(in_container systemctl show -P ExecMainStatus "$unit") == 2 ]] || fail "$unit: exit code not 2"
  # Among the failures: the message and the usage are at level err.
  log=$(in_container journalctl --no-pager -u "$unit" -p err -o cat)
  if ! grep -q '^status-monitor: ' <<<"$log" || ! grep -q '^Usage: status-monitor ' <<<"$log"; then
    fail "$unit: no message and usage in journalctl -p err: $log"
  fi
done
echo "systemd: bad instance names fail at start, not restarted; systemctl status shows:" >&2
in_container systemctl status --no-pager --lines=5 'status-monitor@localhost:0.service' >&2 || true

# --- 9. the fallback: lines longer than journald's LineMax ----------------------------
# The instance cannot reach the journal's native socket (as in a container
# that has the stream but not the socket): it says so once, at warning, and
# its log goes to the stream, in lines within the monitor's bound. The
# drop-in goes before the purge (step 11).
records_d=2
server d 0 4001 "$records_d" 0.3 long
instance_d="status-monitor@127.0.0.1:$server_port.service"
no_native_dropin="$root/etc/systemd/system/$instance_d.d"
mkdir -p "$no_native_dropin"
printf '[Service]\nInaccessiblePaths=/run/systemd/journal/socket\n' >"$no_native_dropin/no-native.conf"
in_container systemctl daemon-reload
run in_container systemctl start "$instance_d"
wait_sent d "$records_d" 30
for _ in $(seq 100); do
  in_container journalctl --no-pager -u "$instance_d" -o cat | grep -q "^STATE: s$((4000 + records_d))\$" &&
    break
  sleep 0.1
done
# journalctl -o json leaves out a field of 4096 bytes or more unless --all:
# with --all a piece too long shows as what it is.
journal_json --all -u "$instance_d" |
  python3 tools/test_stages/systemd_long_lines.py "$root$ci/d.log" "$instance_d" ||
  fail "$instance_d: the long lines are not cut as they should be"
errors=$(in_container journalctl --no-pager -u "$instance_d" -p err -o cat)
[[ -z $errors ]] || fail "$instance_d: journalctl -p err shows: ${errors:0:300}"
notices=$(in_container journalctl --no-pager -u "$instance_d" -p warning -o cat |
  grep -c "journal's own protocol can't be used" || true)
((notices == 1)) || fail "$instance_d: $notices notices of the fallback, not 1"
echo "systemd: $instance_d, without the native socket, said so once and used the stream" >&2

# --- 9b. entries kept whole: the journal's own protocol -------------------------------
# Its own server and instance; kept apart from the cases before and after.
native_journal_cases() {
  local started=$SECONDS port= instance
  cp tools/test_stages/systemd_native_journal.py "$root$ci/"
  in_container systemd-run --quiet --unit=status-server-e --property=StandardOutput="file:$ci/e.log" \
    python3 "$ci/systemd_native_journal.py" serve
  for _ in $(seq 100); do
    port=$(sed -n 's/^listening on 127\.0\.0\.1:\([0-9]*\)$/\1/p' "$root$ci/e.log" 2>/dev/null)
    [[ -n $port ]] && break
    sleep 0.1
  done
  [[ -n $port ]] || fail "the status server e does not listen"
  instance="status-monitor@127.0.0.1:$port.service"
  instance_e=$instance
  run in_container systemctl start "$instance"
  wait_sent e 4 30
  for _ in $(seq 100); do
    in_container journalctl --no-pager -u "$instance" -o cat | grep -q '^SYSLOG.ID: 5004$' && break
    sleep 0.1
  done
  journal_json --all _SYSTEMD_UNIT="$instance" >"$root$ci/e-all.json"
  journal_json --all -u "$instance" STATUS_STATE=FAILED >"$root$ci/e-failed.json" || true
  python3 tools/test_stages/systemd_native_journal.py check "$root$ci/e-all.json" \
    "$root$ci/e-failed.json" || fail "$instance: the journal did not keep the entries whole"
  echo "systemd: native protocol cases passed in $((SECONDS - started)) s" >&2
}
native_journal_cases

# --- 9c. the fleet at a glance: systemctl status and node-exporter ------------------
# An instance of the template against its own paced server, with Debian's
# prometheus-node-exporter on the container's loopback reading its default
# textfile folder, where the instance's unit links the metrics file:
#   - `systemctl status` shows the status line: connected, with the records,
#     and after the server stops, not connected, with the refusal;
#   - node-exporter's /metrics serves the instance's figures, without a
#     textfile scrape error, and its record counter moves as records come;
#   - once the instance stops, its link is gone and the scrape stays clean.
# Prints both `systemctl status` and the metrics as node-exporter serves them.
status_text_of() { in_container systemctl show -P StatusText "$1"; }
wait_status_text() { # UNIT PATTERN: until the status line matches the extended regex
  local text=
  for _ in $(seq 100); do
    text=$(status_text_of "$1")
    grep -Eq "$2" <<<"$text" && return 0
    sleep 0.1
  done
  fail "$1: the status line is '$text', not matching '$2'"
}
node_metrics() { in_container curl --silent --show-error --max-time 5 http://127.0.0.1:9100/metrics; }
metric_value() { # METRICS NAME_AND_LABELS: the value of that series, or nothing
  awk -v series="$2" '$1 == series { print $2 }' <<<"$1"
}
fleet_status_and_metrics() {
  local started=$SECONDS instance metrics records_before records_after label
  run in_container systemctl start prometheus-node-exporter.service
  for _ in $(seq 100); do
    node_metrics >/dev/null 2>&1 && break
    sleep 0.1
  done
  server g 0 7001 100000 0.5
  instance="status-monitor@127.0.0.1:$server_port.service"
  label="{server=\"127.0.0.1:$server_port\"}"
  # Type=notify: start returns once the program said READY=1.
  run in_container systemctl start "$instance"
  [[ $(in_container systemctl show -P Type "$instance") == notify ]] ||
    fail "$instance is not of type notify"
  wait_status_text "$instance" \
    "^Connected to 127\.0\.0\.1:$server_port since .* UTC; [0-9]+ records?, the last at .* UTC\$"
  echo "systemd: systemctl status of a connected instance:" >&2
  in_container systemctl status --no-pager --lines=0 "$instance" >&2 || true

  [[ -L $root/var/lib/prometheus/node-exporter/status-monitor@127.0.0.1:$server_port.prom ]] ||
    fail "$instance: no link to its metrics in node-exporter's textfile folder"
  for _ in $(seq 50); do
    metrics=$(node_metrics)
    [[ $(metric_value "$metrics" "status_monitor_connected$label") == 1 ]] && break
    sleep 0.1
  done
  [[ $(metric_value "$metrics" "status_monitor_connected$label") == 1 ]] ||
    fail "node-exporter does not serve status_monitor_connected$label 1"
  [[ $(metric_value "$metrics" node_textfile_scrape_error) == 0 ]] ||
    fail "node-exporter's textfile scrape failed: $(grep '^node_textfile' <<<"$metrics")"
  records_before=$(metric_value "$metrics" "status_monitor_records_total$label")
  [[ -n $records_before ]] || fail "node-exporter does not serve status_monitor_records_total$label"
  records_after=$records_before
  for _ in $(seq 50); do
    records_after=$(metric_value "$(node_metrics)" "status_monitor_records_total$label")
    ((records_after > records_before)) && break
    sleep 0.1
  done
  ((records_after > records_before)) ||
    fail "status_monitor_records_total$label stayed at $records_before for 5 s of records"
  echo "systemd: node-exporter serves (records_total moved from $records_before to $records_after):" >&2
  grep -E '^(# (HELP|TYPE) )?(status_monitor_|node_textfile_scrape_error)' <<<"$metrics" |
    sed 's/^/  /' >&2

  in_container systemctl stop status-server-g.service
  wait_status_text "$instance" \
    "^Not connected to 127\.0\.0\.1:$server_port for [0-9].* \(since .* UTC\): .*refused"
  echo "systemd: systemctl status of the instance once its server has stopped:" >&2
  in_container systemctl status --no-pager --lines=0 "$instance" >&2 || true
  for _ in $(seq 50); do
    metrics=$(node_metrics)
    [[ $(metric_value "$metrics" "status_monitor_connected$label") == 0 ]] && break
    sleep 0.1
  done
  [[ $(metric_value "$metrics" "status_monitor_connected$label") == 0 ]] ||
    fail "node-exporter does not serve status_monitor_connected$label 0 after the server stopped"
  (($(metric_value "$metrics" "status_monitor_failed_connects_total$label") >= 1)) ||
    fail "no failed connect counted after the server stopped"

  run in_container systemctl stop "$instance"
  [[ ! -e $root/var/lib/prometheus/node-exporter/status-monitor@127.0.0.1:$server_port.prom &&
    ! -L $root/var/lib/prometheus/node-exporter/status-monitor@127.0.0.1:$server_port.prom ]] ||
    fail "$instance stopped, but its link stays in node-exporter's folder"
  metrics=$(node_metrics)
  [[ $(metric_value "$metrics" node_textfile_scrape_error) == 0 ]] ||
    fail "node-exporter's textfile scrape failed after the instance stopped"
  [[ -z $(metric_value "$metrics" "status_monitor_connected$label") ]] ||
    fail "node-exporter still serves the stopped instance's metrics"
  in_container systemctl stop prometheus-node-exporter.service
  echo "systemd: status line and node-exporter cases passed in $((SECONDS - started)) s" >&2
}
fleet_status_and_metrics

# --- 10. to a central journal -----------------------------------------------------
# Plain HTTP on loopback (a real network would use HTTPS and the keys that
# journal-remote.conf and journal-upload.conf name): the socket on loopback
# only, the sink told to speak HTTP on it, the uploader sent there. All of it
# in the container's own /etc, the stage's tmpfs.
mkdir -p "$root/etc/systemd/system/systemd-journal-remote.socket.d" \
  "$root/etc/systemd/system/systemd-journal-remote.service.d"
printf '[Socket]\nListenStream=\nListenStream=127.0.0.1:%s\n' "$remote_port" \
  >"$root/etc/systemd/system/systemd-journal-remote.socket.d/loopback.conf"
printf '[Service]\nExecStart=\nExecStart=%s\n' \
  "/lib/systemd/systemd-journal-remote --listen-http=-3 --output=/var/log/journal/remote/" \
  >"$root/etc/systemd/system/systemd-journal-remote.service.d/http.conf"
printf '[Upload]\nURL=http://127.0.0.1:%s\n' "$remote_port" >"$root/etc/systemd/journal-upload.conf"
in_container systemctl daemon-reload
run in_container systemctl start systemd-journal-remote.socket systemd-journal-upload.service
remote_files='/var/log/journal/remote/*.journal' # journalctl --file expands it
# UNIT's entries as [PRIORITY, MESSAGE], one a line, from the local journal
# or the remote one; more options (-p err) after the unit.
entries_of() { # local|remote UNIT [OPTION...]
  local where=$1 unit=$2
  shift 2
  local files=()
  [[ $where == remote ]] && files=(--file="$remote_files")
  in_container journalctl --no-pager -o json --all "${files[@]}" -u "$unit" "$@" 2>/dev/null |
    python3 tools/test_stages/systemd_journal_entries.py
}
# The remote journal must hold what the local one holds, in the same order,
# a record's fields too: the whole of status-monitor.service (stopped since
# step 7), and of the instances with the long lines (through the stream) and
# the native protocol's cases what they had logged when this began.
for unit in status-monitor.service "$instance_d" "$instance_e"; do
  here=$(entries_of local "$unit")
  count=$(grep -c . <<<"$here")
  there=
  for _ in $(seq 300); do
    there=$(entries_of remote "$unit" || true)
    (($(grep -c . <<<"$there") >= count)) && break
    sleep 0.2
  done
  [[ $(head -n "$count" <<<"$there") == "$here" ]] ||
    fail "$unit: the remote journal has $(grep -c . <<<"$there") entries, not the $count of the local one as they are"
  echo "systemd: $unit: its $count entries in the remote journal, levels and all" >&2
done
here=$(entries_of local status-monitor.service -p err)
there=$(entries_of remote status-monitor.service -p err)
[[ -n $here && $here == "$there" ]] ||
  fail "journalctl -p err on the remote journal does not show the failures the local one shows"
remote_errors=$(in_container journalctl --no-pager --file="$remote_files" -u status-monitor.service \
  -p err -o cat)
if grep -Evq "$failure_line" <<<"$remote_errors"; then
  fail "journalctl -p err on the remote journal shows lines that are not failure lines"
fi
echo "systemd: journalctl --file (remote) -u status-monitor -p err:" \
  "$(wc -l <<<"$remote_errors") failure lines, the same as locally" >&2
remote_long=$(entries_of remote "$instance_d" | python3 tools/test_stages/systemd_long_line_pieces.py)
echo "systemd: the long-line pieces in the remote journal: $remote_long" >&2
in_container systemctl stop systemd-journal-upload.service systemd-journal-remote.socket \
  systemd-journal-remote.service
rm -r "$no_native_dropin"
in_container systemctl daemon-reload

# --- 11. dpkg --purge ----------------------------------------------------------------
# Removing the package stops every instance that still runs, and a purge
# leaves neither the enabled instance's link nor a failed unit behind.
[[ $(in_container systemctl is-active "$instance_b" "$instance_c" "$instance_d" "$instance_e" |
  sort -u) == active ]] ||
  fail "the template instances ended by themselves"
[[ -L "$root/etc/systemd/system/multi-user.target.wants/$instance_b" ]] ||
  fail "enabling $instance_b made no link"
[[ -n $(in_container systemctl list-units --no-legend --plain --state=failed 'status-monitor@*.service') ]] ||
  fail "no failed instance before the purge: the check after it would prove nothing"
run in_container dpkg --purge status-monitor
left=$(in_container systemctl list-units --no-legend --plain --state=active \
  status-monitor.service 'status-monitor@*.service')
[[ -z $left ]] || fail "still running after dpkg --purge: $left"
links=$(find "$root/etc/systemd/system" \( -name 'status-monitor.service' -o -name 'status-monitor@*' \) \
  2>/dev/null || true)
[[ -z $links ]] || fail "left under /etc/systemd/system after dpkg --purge: $links"
failed=$(in_container systemctl list-units --all --no-legend --plain --state=failed \
  status-monitor.service 'status-monitor@*.service')
[[ -z $failed ]] || fail "still listed as failed after dpkg --purge: $failed"
loaded=$(in_container systemctl list-units --all --no-legend --plain \
  status-monitor.service 'status-monitor@*.service')
[[ -z $loaded ]] || fail "systemd still knows after dpkg --purge: $loaded"
echo "systemd: dpkg --purge left no unit running, failed or loaded, and no link" >&2

# --- 12. the fleet through reinstall and upgrade; a host with a dash ------------
# The package again, after the purge. A host with a dash, db-01.example (on
# loopback through the container's /etc/hosts), watched by two instances, one
# for each spelling of its name that an operator may use: as written, and as
# `systemd-escape --template` writes it (the dash as \x2d). The escaped one is
# enabled, the plain one only started. Both must connect to their server.
# Then, as Debian's packages treat their units:
#   - dpkg --remove stops both; dpkg -i again brings back the enabled one,
#     connected anew, and leaves the other stopped;
#   - dpkg -i over the installed package (an upgrade) restarts both running
#     instances, each with a new main process, connected anew;
#   - dpkg --purge takes the link of the escaped one too.
connects_of() { # UNIT: how often its journal says it connected
  in_container journalctl --no-pager -u "$1" -o cat | grep -c '^.* Connected to ' || true
}
main_pid_of() { in_container systemctl show -P MainPID "$1"; }
wait_connected_anew() { # UNIT CONNECTS_BEFORE OLD_PID: active, a new process, one more connect
  local pid
  for _ in $(seq 100); do
    pid=$(main_pid_of "$1")
    if [[ $pid != 0 && $pid != "$3" ]] && (($(connects_of "$1") > $2)) &&
      [[ $(in_container systemctl is-active "$1" || true) == active ]]; then
      return 0
    fi
    sleep 0.1
  done
  fail "$1: not running anew (main PID $pid, before $3; $(connects_of "$1") connects, before $2;" \
    "$(in_container systemctl is-active "$1" || true))"
}
fleet_through_reinstall() {
  local host=db-01.example package started=$SECONDS
  package="$ci/$(basename "$deb")"
  in_container sh -c "echo '127.0.0.1 $host' >>/etc/hosts"
  run in_container dpkg -i "$package"
  # Servers of names of their own: the native protocol's case had "e".
  server h 0 5001 100000 0.3
  local escaped
  escaped=$(in_container systemd-escape --template status-monitor@.service "$host:$server_port")
  [[ $escaped == 'status-monitor@db\x2d01.example:'*.service ]] ||
    fail "systemd-escape made '$escaped', not the spelling this case is about"
  server i 0 6001 100000 0.3
  local plain="status-monitor@$host:$server_port.service"
  run in_container systemctl enable --now "$escaped"
  run in_container systemctl start "$plain"
  own_lines "$escaped" "$host" 5001
  own_lines "$plain" "$host" 6001

  local connects_escaped connects_plain pid_escaped pid_plain
  connects_escaped=$(connects_of "$escaped")
  run in_container dpkg --remove status-monitor
  [[ $(in_container systemctl is-active "$escaped" "$plain" | sort -u) == inactive ]] ||
    fail "dpkg --remove left an instance running"
  run in_container dpkg -i "$package"
  wait_connected_anew "$escaped" "$connects_escaped" 0
  [[ $(in_container systemctl is-active "$plain" || true) == inactive ]] ||
    fail "dpkg -i after dpkg --remove started $plain, which was not enabled"
  echo "systemd: dpkg --remove, dpkg -i: the enabled $escaped runs again, $plain stays stopped" >&2

  run in_container systemctl start "$plain"
  wait_connected_anew "$plain" "$(connects_of "$plain")" 0
  connects_escaped=$(connects_of "$escaped")
  connects_plain=$(connects_of "$plain")
  pid_escaped=$(main_pid_of "$escaped")
  pid_plain=$(main_pid_of "$plain")
  run in_container dpkg -i "$package"
  wait_connected_anew "$escaped" "$connects_escaped" "$pid_escaped"
  wait_connected_anew "$plain" "$connects_plain" "$pid_plain"
  echo "systemd: dpkg -i over the installed package restarted both running instances" >&2

  run in_container dpkg --purge status-monitor
  local left
  left=$(in_container systemctl list-units --no-legend --plain --state=active 'status-monitor@*.service')
  [[ -z $left ]] || fail "still running after the second dpkg --purge: $left"
  left=$(find "$root/etc/systemd/system" -name 'status-monitor@*' 2>/dev/null || true)
  [[ -z $left ]] || fail "left under /etc/systemd/system after the second dpkg --purge: $left"
  echo "systemd: the second dpkg --purge left no instance running and no link;" \
    "reinstall, upgrade and dashed names took $((SECONDS - started)) s" >&2
}
fleet_through_reinstall

echo "systemd: latency at most $max_latency s (last before quiet: $last_latency s)," \
  "restart $restart_s s, exposure $exposure_plain / $exposure_instance," \
  "stage so far $SECONDS s" >&2
