#!/usr/bin/env bash
# The whole cycle from the command line on the demo workspace:
# scan, execute, history, stats, recovery, restore - and the files are back.
set -euo pipefail
orvane=${1:?usage: cli_cycle.sh PATH-TO-ORVANE}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
export HOME="$tmp/home" ORVANE_DATA_DIR="$tmp/data" XDG_DATA_HOME="$tmp/xdg"
export XDG_CONFIG_HOME="$tmp/config" DBUS_SESSION_BUS_ADDRESS="unix:path=$tmp/no-bus"
unset ORVANE_LLM_BASE_URL
export ORVANE_LLM_API_KEY= ORVANE_RELEASE_FEED_URL=http://127.0.0.1:9 ORVANE_GITHUB_API_URL=http://127.0.0.1:9
unset LOCALAPPDATA
mkdir -p "$HOME"

fail() { echo "cli_cycle: $*" >&2; exit 1; }

"$orvane" --version | grep -qx "Orvane 1.0.1" || fail "--version"
# Whole output first: grep -q stops reading at its match, and the rest of the
# help would then end the program with SIGPIPE under pipefail.
"$orvane" --help > "$tmp/help.txt" && grep -q "check-updates" "$tmp/help.txt" || fail "--help"
set +e; "$orvane" frobnicate 2>/dev/null; [ $? -eq 2 ] || fail "unknown command exit status"; set -e

"$orvane" scan --demo --json > "$tmp/scan.json"
moved_before=$(python3 -c 'import json,sys; p=json.load(open(sys.argv[1]))["plan"]; print(sum(1 for i in p["items"] if i["action"]=="quarantine"))' "$tmp/scan.json")
[ "$moved_before" -gt 0 ] || fail "demo plan has no quarantine items"
first_path=$(python3 -c 'import json,sys; p=json.load(open(sys.argv[1]))["plan"]; print([i["path"] for i in p["items"] if i["action"]=="quarantine"][0])' "$tmp/scan.json")
[ -e "$first_path" ] || fail "planned item missing before execution: $first_path"

"$orvane" execute "$tmp/scan.json" > "$tmp/execute.txt"
grep -q "Moved $moved_before items\? to quarantine" "$tmp/execute.txt" || { cat "$tmp/execute.txt"; fail "execute summary"; }
[ ! -e "$first_path" ] || fail "item still in place after execution"

"$orvane" history | grep -q "$moved_before items\?  " || fail "history"
"$orvane" stats --json | python3 -c 'import json,sys; s=json.load(sys.stdin); assert s["totalExecutions"]==1, s' || fail "stats"

"$orvane" recovery --json > "$tmp/recovery.json"
count=$(python3 -c 'import json,sys; print(len(json.load(open(sys.argv[1]))))' "$tmp/recovery.json")
[ "$count" -eq "$moved_before" ] || fail "recovery count $count"
for id in $(python3 -c 'import json,sys; [print(i["id"]) for i in json.load(open(sys.argv[1]))]' "$tmp/recovery.json"); do
  "$orvane" restore "$id" > /dev/null
done
[ -e "$first_path" ] || fail "item not back after restore: $first_path"
python3 - "$tmp/scan.json" <<'PY' || fail "not every item is back"
import json, os, sys
plan = json.load(open(sys.argv[1]))["plan"]
missing = [i["path"] for i in plan["items"] if i["action"] == "quarantine" and not os.path.lexists(i["path"])]
assert not missing, missing
PY
set +e; "$orvane" restore "$id" 2>"$tmp/err"; status=$?; set -e
[ $status -eq 1 ] && grep -q "already been restored" "$tmp/err" || fail "second restore"
"$orvane" stats --json | python3 -c 'import json,sys; s=json.load(sys.stdin); assert s["totalRestores"]=='"$moved_before"', s' || fail "restores counted"
# Permanent deletion: with retention 0 everything moved is expired at once.
# Without a terminal it needs --yes; restored items are never touched.
"$orvane" settings quarantineRetentionDays=0 > /dev/null
"$orvane" scan --demo --json > "$tmp/scan2.json"
"$orvane" execute "$tmp/scan2.json" > /dev/null
set +e; "$orvane" purge --expired < /dev/null 2>"$tmp/err"; status=$?; set -e
[ $status -eq 2 ] && grep -q -- "--yes" "$tmp/err" || fail "purge without --yes (status $status)"
[ ! -e "$first_path" ] || fail "item not moved again"
"$orvane" purge --expired --yes > "$tmp/purge.txt" || { cat "$tmp/purge.txt"; fail "purge --expired --yes"; }
grep -q "^Freed " "$tmp/purge.txt" || { cat "$tmp/purge.txt"; fail "purge figures"; }
"$orvane" recovery --json | python3 -c '
import json,os,sys
items=json.load(sys.stdin)
purged=[i for i in items if i.get("purgedAt")]
restored=[i for i in items if i.get("restoredAt")]
assert len(purged)=='"$moved_before"' and len(restored)=='"$moved_before"', items
assert not any(i.get("purgedAt") and i.get("restoredAt") for i in items), items
assert not any(os.path.lexists(i["quarantinePath"]) for i in purged), purged
' || fail "purge marked the wrong items"
set +e; "$orvane" restore "$(python3 -c 'import json,sys; print([i["id"] for i in json.load(open(sys.argv[1]))["recovery"]][0])' <("$orvane" invoke bootstrap_payload))" 2>"$tmp/err"; status=$?; set -e
[ $status -eq 1 ] && grep -q "deleted permanently" "$tmp/err" || fail "restore of a purged item (status $status)"
"$orvane" settings quarantineRetentionDays=30 | grep -qx "quarantineRetentionDays=30" || fail "settings"
"$orvane" invoke usage_stats | grep -q '"totalScans":0' || fail "invoke"
# A Linux developer's folder given on the command line: what `scan ROOT --all`
# plans, `execute` moves (~/code is one of the usual places).
unset XDG_CACHE_HOME GOMODCACHE GOPATH
mib=$((1024 * 1024))
for p in app keep; do
  mkdir -p "$HOME/code/$p/node_modules/pkg"
  echo '{}' > "$HOME/code/$p/package.json"
  truncate -s $((100 * mib)) "$HOME/code/$p/node_modules/pkg/bundle.js"
done
mkdir -p "$tmp/elsewhere/proj/node_modules"
echo '{}' > "$tmp/elsewhere/proj/package.json"
truncate -s $((100 * mib)) "$tmp/elsewhere/proj/node_modules/big"

"$orvane" exclusions add "$HOME/code/keep" | grep -qx "$HOME/code/keep" || fail "exclusions add"
set +e; "$orvane" folders add "$tmp/nowhere" 2>"$tmp/err"; status=$?; set -e
[ $status -eq 1 ] && grep -q "Folder not found: $tmp/nowhere" "$tmp/err" || fail "folders add of a missing folder"
"$orvane" folders add "$tmp/elsewhere/" | grep -qx "$tmp/elsewhere" || fail "folders add"
"$orvane" settings --json | python3 -c 'import json,sys; s=json.load(sys.stdin); assert s["extraRoots"]==[sys.argv[1]], s' "$tmp/elsewhere" || fail "settings list"

"$orvane" scan "$HOME/code" --all --json > "$tmp/code.json"
python3 - "$tmp/code.json" "$HOME" <<'PY' || fail "scan of ~/code"
import json, sys
paths = [i["path"] for i in json.load(open(sys.argv[1]))["plan"]["items"]]
assert paths == [sys.argv[2] + "/code/app/node_modules"], paths
PY
# A folder outside the usual places: the file naming it as its root is not
# enough, the user names it with --root.
mkdir -p "$tmp/other/proj/node_modules"
echo '{}' > "$tmp/other/proj/package.json"
truncate -s $((100 * mib)) "$tmp/other/proj/node_modules/big"
"$orvane" scan "$tmp/other" --all --json > "$tmp/other.json"
set +e; "$orvane" execute "$tmp/other.json" > "$tmp/execute1.txt"; status=$?; set -e
[ $status -eq 1 ] && grep -q "(outside_roots)" "$tmp/execute1.txt" || { cat "$tmp/execute1.txt"; fail "a plan file widened its roots"; }
[ -e "$tmp/other/proj/node_modules" ] || fail "moved without --root"
"$orvane" execute "$tmp/other.json" --root "$tmp/other" > "$tmp/execute1.txt" || { cat "$tmp/execute1.txt"; fail "execute --root"; }
[ ! -e "$tmp/other/proj/node_modules" ] || fail "not moved with --root"
"$orvane" execute "$tmp/code.json" > "$tmp/execute2.txt" || { cat "$tmp/execute2.txt"; fail "execute of ~/code"; }
grep -q "Moved 1 item to quarantine" "$tmp/execute2.txt" || fail "execute of ~/code summary"
[ ! -e "$HOME/code/app/node_modules" ] || fail "~/code item still in place"

# Executing the same plan again moves nothing: each item says why, exit 1.
set +e; "$orvane" execute "$tmp/code.json" > "$tmp/execute3.txt"; status=$?; set -e
[ $status -eq 1 ] || fail "moving nothing must fail (status $status)"
grep -q "No longer on disk. (missing)" "$tmp/execute3.txt" || { cat "$tmp/execute3.txt"; fail "skip reason"; }

# A plan that names an excluded folder: skipped with its reason.
python3 - "$tmp/code.json" "$HOME/code/keep/node_modules" > "$tmp/excluded.json" <<'PY'
import json, sys
doc = json.load(open(sys.argv[1]))
doc["plan"]["items"][0]["path"] = sys.argv[2]
print(json.dumps(doc))
PY
set +e; "$orvane" execute "$tmp/excluded.json" > "$tmp/execute4.txt"; status=$?; set -e
[ $status -eq 1 ] && grep -q "(excluded)" "$tmp/execute4.txt" || { cat "$tmp/execute4.txt"; fail "excluded item"; }
[ -e "$HOME/code/keep/node_modules" ] || fail "excluded item moved"

# A plan whose report names the home folder as its root, and whose item is
# ~/.ssh: never moved, not even with the home folder given as a root.
mkdir -p "$HOME/.ssh" && echo key > "$HOME/.ssh/id_test"
python3 - "$tmp/code.json" "$HOME" > "$tmp/ssh.json" <<'PY'
import json, sys
doc = json.load(open(sys.argv[1]))
doc["report"]["scanTargets"] = [{"id": "custom-0", "label": "home", "path": sys.argv[2], "kind": "custom",
                                  "description": "", "exists": True, "accessible": True}]
doc["plan"]["items"][0]["path"] = sys.argv[2] + "/.ssh"
doc["plan"]["items"][0].pop("entryType", None)
print(json.dumps(doc))
PY
for extra in "" "--root $HOME"; do
  set +e; "$orvane" execute "$tmp/ssh.json" $extra > "$tmp/execute5.txt"; status=$?; set -e
  [ $status -eq 1 ] || { cat "$tmp/execute5.txt"; fail "~/.ssh moved ($extra)"; }
  [ -f "$HOME/.ssh/id_test" ] || fail "~/.ssh is gone ($extra)"
done
grep -q "(private)" "$tmp/execute5.txt" || { cat "$tmp/execute5.txt"; fail "~/.ssh refusal reason"; }

# The user's own folder is scanned by a plain scan, with the age filter.
"$orvane" scan --json | python3 -c '
import json,sys
paths=[f["path"] for f in json.load(sys.stdin)["report"]["findings"]]
assert sys.argv[1] in paths, paths' "$tmp/elsewhere/proj/node_modules" || fail "scan of extra roots"
"$orvane" scan --older-than 30 --json | python3 -c '
import json,sys
r=json.load(sys.stdin)["report"]; assert r["findings"]==[] and r["totalBytes"]==0, r' || fail "--older-than"
"$orvane" folders remove "$tmp/elsewhere" > /dev/null || fail "folders remove"
"$orvane" folders --json | grep -qx '\[\]' || fail "folders empty"

# The explanation provider: the key comes from standard input only, lands in a
# private file (no keyring here) and is never printed.
key=sk-orvCLIkeyNEVERprinted0123456789abcdefghijklmn
set +e; "$orvane" llm set-key "$key" 2>/dev/null; status=$?; set -e
[ $status -eq 2 ] || fail "llm set-key took the key from the command line"
echo "$key" | "$orvane" llm set-key --base-url http://127.0.0.1:9/v1 > "$tmp/llm.txt"
[ "$(stat -c %a "$XDG_CONFIG_HOME/orvane/api-key")" = 600 ] || fail "key file mode"
"$orvane" llm status >> "$tmp/llm.txt"
grep -q "Key: stored in $XDG_CONFIG_HOME/orvane/api-key" "$tmp/llm.txt" || { cat "$tmp/llm.txt"; fail "llm status"; }
"$orvane" scan --demo --show-llm-request --json > "$tmp/request.json" 2>> "$tmp/llm.txt"
python3 -c 'import json,sys; b=json.load(open(sys.argv[1])); assert b["model"]=="gpt-5.4" and len(b["messages"])==2, b' "$tmp/request.json" || fail "scan --show-llm-request"
"$orvane" scan --record --demo --show-llm-request > "$tmp/recorded.txt" 2>> "$tmp/llm.txt"
grep -q '"model": "gpt-5.4"' "$tmp/recorded.txt" || fail "scan --record --show-llm-request"
set +e; "$orvane" llm test >> "$tmp/llm.txt" 2>&1; set -e
"$orvane" llm forget >> "$tmp/llm.txt"
"$orvane" llm status --json | grep -q '"keyLocation":"none"' || fail "llm forget"
! grep -rq "$key" "$tmp/llm.txt" "$tmp/request.json" "$tmp/recorded.txt" "$tmp/data" "$tmp/home" "$tmp/config" || fail "the key was printed or stored"

# Every command speaks the stored language, and `--lang CODE` after any
# command wins over it for that run only. Rows: --lang (empty: the stored
# Japanese), command, a text of that language, the English it replaces.
"$orvane" settings language=ja >/dev/null
while IFS='|' read -r lang expect english command; do
  set +e; out=$("$orvane" $command ${lang:+--lang "$lang"} 2>&1); set -e
  grep -qF -- "$expect" <<<"$out" && ! grep -qF -- "$english" <<<"$out" \
    || { echo "$out"; fail "${lang:-stored ja}: $command"; }
done <<'ROWS'
|起動|launches|stats
ar|مرات الفتح|launches|stats
ar|المزوّد|Provider:|llm status
ko|원래 위치|from |recovery
ja|検出結果:|Findings:|scan --demo
zh-CN|扫描位置|Targets:|scan --record --demo
ar|إزالة|Removing|containers remove x
ja|試行|Dry run|auto run --dry-run
ROWS
"$orvane" settings --lang ar --json | python3 -c 'import json,sys; assert json.load(sys.stdin)["language"]=="ja"' \
  || fail "--lang was stored"
set +e; "$orvane" stats --lang fr 2>"$tmp/err"; status=$?; set -e
[ $status -eq 2 ] && grep -q "unknown language fr" "$tmp/err" || fail "--lang fr (status $status)"
"$orvane" settings language=en >/dev/null

# Bad input is an error with a message, never a crash.
set +e; "$orvane" restore "$(printf 'id-\377')" 2>"$tmp/err"; status=$?; set -e
[ $status -eq 2 ] && grep -q "not valid UTF-8" "$tmp/err" || fail "non-UTF-8 argument (status $status)"
python3 -c 'print("[" * 100000 + "]" * 100000)' > "$tmp/deep.json"
set +e; "$orvane" execute "$tmp/deep.json" 2>"$tmp/err"; status=$?; set -e
[ $status -eq 1 ] && grep -q "nested deeper than" "$tmp/err" || fail "deep JSON (status $status)"
echo "cli cycle: 1 passed, 0 failed"
