"""The `quillane` commands that write, run and check sources, used from a shell as a CI job would."""
import hashlib
import json
import os
import shlex
import subprocess
import sys
from pathlib import Path

import pytest

import quillane
import quillane_tools
from quillane_tools import git
from quillane_tools.run_command import procedure_hash
from support import TREE_A, make_rules

SCRIPT = Path(sys.executable).parent / "quillane"
GIT_ENV = {"GIT_AUTHOR_NAME": "t", "GIT_AUTHOR_EMAIL": "t@example.org", "GIT_COMMITTER_NAME": "t",
           "GIT_COMMITTER_EMAIL": "t@example.org", "GIT_CONFIG_GLOBAL": "/dev/null", "GIT_CONFIG_NOSYSTEM": "1"}


def run(*args, env=None, cwd=None, input=None):
    environment = {k: v for k, v in os.environ.items() if not k.startswith("QUILLANE_")}
    environment.update(env or {})
    return subprocess.run([str(SCRIPT), *map(str, args)], capture_output=True, text=True, timeout=120,
                          env=environment, cwd=cwd, input=input)


def sh(command, cwd):
    subprocess.run(["sh", "-c", command], cwd=cwd, check=True, capture_output=True, env={**os.environ, **GIT_ENV})


def make_repo(path, object_format="sha1"):
    path.mkdir(parents=True)
    sh(f"git init -q --object-format={object_format} . && mkdir src && echo 'print(2)' > src/app.py"
       " && echo '# app' > README && git add . && git commit -qm first", path)
    return path


@pytest.fixture
def job(tmp_path):
    """A log directory and a rules file, named through the environment as a CI job would."""
    rules = tmp_path / "rules.json"
    rules.write_text(make_rules())
    env = {"QUILLANE_LOG": str(tmp_path / "log"), "QUILLANE_RULES": str(rules)}
    opened = run("open", env=env)
    assert (opened.returncode, opened.stdout) == (0, "0" * 64 + "\n"), opened.stderr
    return env


def test_a_ci_job_recorded_entirely_from_the_shell_validates_clean(tmp_path):
    repo = make_repo(tmp_path / "repo")
    script = tmp_path / "job.sh"
    script.write_text(f"""
set -eu
export PATH={shlex.quote(str(SCRIPT.parent))}:"$PATH"
cd {shlex.quote(str(tmp_path))}
# Keys and rules, once: the CI's key is a secret the job gets in its environment.
quillane keygen ci.key > ci.pub
quillane keygen bot.key > bot.pub
quillane keygen alice.key > alice.pub
quillane rules --authors alice=user bot=provider ci=executor --admins alice --signed \\
    --author-keys "ci=$(cat ci.pub)" "bot=$(cat bot.pub)" "alice=$(cat alice.pub)" -o rules.json > /dev/null
export QUILLANE_LOG=$PWD/work.log QUILLANE_RULES=$PWD/rules.json
export QUILLANE_KEY_CI="$(cat ci.key)" QUILLANE_KEY_ALICE="$(cat alice.key)"
quillane open > /dev/null

request=$(quillane request --author alice --objective "print two")
requirement=$(quillane requirement --author alice --request "$request" --key output --description "prints 2")
cd repo
candidate=$(quillane candidate --author bot --key-file ../bot.key --git --manifest . --note "first try")
quillane run --author ci --candidate "$candidate" --criterion "runs" --evaluator python3 \\
    --requirements "$requirement" --id-file ../passed.id --save-output ../run.out -- python3 src/app.py > ../runs.out
set +e
quillane run --author ci --candidate "${{candidate:0:12}}" --criterion "lint" --evaluator sh \\
    -- sh -c 'echo "line too long" >&2; exit 7' > ../lint.out
echo $? > ../lint.status
set -e
cd ..
choice=$(quillane select --author alice --objective "ship it" --consider "$candidate" \\
    --choose "$candidate" --uses-eval "$(cat passed.id)")
quillane export --profile quillane-core-v1 --profile quillane-core-signed-v1 -o receipt.json > /dev/null
quillane validate receipt.json
echo "$candidate" > candidate.id
""")
    done = subprocess.run(["bash", str(script)], capture_output=True, text=True, timeout=300,
                          env={k: v for k, v in os.environ.items() if not k.startswith("QUILLANE_")})
    assert done.returncode == 0, done.stdout + done.stderr
    assert done.stdout.startswith("status:          CLEAN\n")
    assert "profile quillane-core-signed-v1: CONFORMANT" in done.stdout
    assert (tmp_path / "run.out").read_text() == (tmp_path / "runs.out").read_text() == "2\n"
    assert (tmp_path / "lint.out").read_text() == "line too long\n"  # stderr joined to stdout, passed through
    assert (tmp_path / "lint.status").read_text() == "7\n"

    data = (tmp_path / "receipt.json").read_bytes()
    receipt = quillane.read(data)
    candidate = (tmp_path / "candidate.id").read_text().strip()
    source = git.git_tree(str(repo))
    evaluations = {}
    for record in receipt.records:
        payload = json.loads(record.payload_json)
        if record.kind == "Candidate":
            assert record.id == candidate and record.signed
            assert payload["source"]["git"] == {"algo": "sha1", "tree": source.tree, "commit": source.commit}
            assert bytes(payload["source"]["manifest_hash"]).hex() == quillane.manifest_hash(str(repo))
        if record.kind == "Evaluation":
            assert record.signed and record.evidence == "Reported"
            evaluations[payload["criterion"]] = (record, payload)
    manifest = quillane.manifest_hash(str(repo))
    for criterion, argv, outcome, output in [
        ("runs", ["python3", "src/app.py"], "passed", b"2\n"),
        ("lint", ["sh", "-c", 'echo "line too long" >&2; exit 7'], "failed", b"line too long\n"),
    ]:
        record, payload = evaluations[criterion]
        assert record.schema == hashlib.sha256(b"quillane.evaluation.attested.v1").hexdigest()
        assert payload["outcome"] == outcome and payload["basis"] == "recomputed"
        assert payload["procedure"] == shlex.join(argv)
        assert payload["evaluator"]["id"] in ("python3", "sh")
        assert bytes(payload["evaluator"]["procedure_hash"]).hex() == procedure_hash(argv)
        assert bytes(payload["evaluator"]["input_hash"]).hex() == manifest
        assert payload["evidence"] == [
            {"scheme": "sha256-bytes", "digest": hashlib.sha256(output).hexdigest(), "name": "output"}]
    assert len(evaluations["runs"][1]["requirements"]) == 1


def test_procedure_hash_is_the_hash_of_the_canonical_json_array(writer):
    # The module's own canonical JSON of a string, as a payload carries it.
    awkward = 'tab\there "quoted" back\\slash \x00\x1f\x7f é 𝄞 \u2028 </script>'
    commit = writer.request("alice", awkward)
    (record,) = [r for r in writer.records if r.id == commit.id]
    canonical = record.payload_json.split('"objective":', 1)[1].split(',"parent_request_id"')[0]
    assert procedure_hash([awkward, "x"]) == hashlib.sha256(f"[{canonical},\"x\"]".encode()).hexdigest()


def test_the_shell_records_what_the_writer_records(job, tmp_path):
    """Every record command, flag by flag, writes the bytes its Writer method writes."""
    tree = tmp_path / "tree"
    tree.mkdir()
    (tree / "f").write_text("x")
    python = quillane.Writer(str(tmp_path / "python.log"), make_rules())
    ids = {}

    def both(name, args, call):
        """Runs the command (ids as {name} placeholders, given by 8-character prefixes) and the Writer call."""
        done = run(*[a.format(**{k: v[:8] for k, v in ids.items()}) for a in args], env=job)
        commit = call(python, ids)
        assert (done.returncode, done.stdout.strip()) == (0 if commit.accepted else 1, commit.id), done.stderr
        ids[name] = commit.id

    both("request", ["request", "--author", "alice", "--objective", "fast"], lambda w, i: w.request("alice", "fast"))
    both("need", ["requirement", "--author", "alice", "--request", "{request}", "--key", "p99",
                  "--description", "under 10 ms", "--no-required", "--expected-evidence", "a benchmark"],
         lambda w, i: w.requirement("alice", i["request"], "p99", "under 10 ms", required=False,
                                    expected_evidence="a benchmark"))
    both("cand", ["candidate", "--author", "bot", "--git-tree", TREE_A, "--git-commit", "c" * 40, "--note", "one",
                  "--manifest", str(tree), "--artifacts", "sha256-bytes:" + "ab" * 32 + ":build"],
         lambda w, i: w.candidate("bot", TREE_A, git_commit="c" * 40, note="one", manifest=str(tree),
                                  artifacts=["sha256-bytes:" + "ab" * 32 + ":build"]))
    both("score", ["evaluate", "--author", "ci", "--candidate", "{cand}", "--criterion", "speed", "--score", "875",
                   "--scale", "2", "--evaluator", "bench", "--evaluator-version", "2", "--basis", "declared",
                   "--requirements", "{need}", "--input_hash", "cd" * 32, "--procedure", "run the bench"],
         lambda w, i: w.evaluate("ci", i["cand"], "speed", score=875, scale=2, evaluator="bench",
                                 evaluator_version="2", basis="declared", requirements=[i["need"]],
                                 input_hash="cd" * 32, procedure="run the bench"))
    both("pass", ["evaluate", "--author", "ci", "--candidate", "{cand}", "--criterion", "tests", "--passed",
                  "--uses", "{score}"],
         lambda w, i: w.evaluate("ci", i["cand"], "tests", passed=True, uses=[i["score"]]))
    both("pick", ["select", "--author", "alice", "--objective", "ship", "--consider", "{cand}", "--choose", "{cand}",
                  "--uses-eval", "{pass}", "{score}", "--rationale", "fastest"],
         lambda w, i: w.select("alice", "ship", [i["cand"]], choose=[i["cand"]], uses_eval=[i["pass"], i["score"]],
                               rationale="fastest"))
    both("next", ["candidate", "--author", "bot", "--git-tree", TREE_A, "--continues", "{pick}", "--parent", "{cand}"],
         lambda w, i: w.candidate("bot", TREE_A, continues=i["pick"], parent=i["cand"]))
    both("undo", ["retract", "--author", "alice", "--target", "{pass}", "--reason", "flaky"],
         lambda w, i: w.retract("alice", i["pass"], "flaky"))
    both("again", ["select", "--author", "alice", "--objective", "ship", "--consider", "{cand}", "--none",
                   "--replaces", "{pick}"],
         lambda w, i: w.select("alice", "ship", [i["cand"]], none=True, replaces=i["pick"]))
    both("derived", ["candidate", "--author", "bot", "--git-tree", TREE_A, "--algo", "sha1", "--derives-from",
                     "{cand}", "{next}"],
         lambda w, i: w.candidate("bot", TREE_A, derives_from=[i["cand"], i["next"]]))
    assert run("export", "--profile", "quillane-core-v1", env=job).stdout.encode() == python.receipt(["quillane-core-v1"])


@pytest.mark.parametrize(
    "args, status, stderr_start",
    [
        (["request", "--author", "alice", "--objective", "x"], 0, "quillane: Request "),
        (["request", "--author", "bot", "--objective", "x"], 1, "quillane: Request "),
        (["request", "--author", "nobody", "--objective", "x"], 3,
         "quillane: author \"nobody\" is not registered in the rules' author_roles"),
        (["select", "--author", "alice", "--objective", "x", "--consider", "0" * 64, "--none"], 1, ""),
        (["evaluate", "--author", "ci", "--candidate", "0" * 64, "--criterion", "t", "--blocked"], 3,
         "quillane: the extended evaluation (blocked) requires both evaluator and basis"),
        (["evaluate", "--author", "ci", "--candidate", "0" * 64, "--criterion", "t"], 4, "usage: quillane evaluate"),
        (["evaluate", "--author", "ci", "--candidate", "0" * 64, "--criterion", "t", "--passed", "--failed"], 4,
         "usage: quillane evaluate"),
        (["candidate", "--author", "bot"], 4, "usage: quillane candidate"),
        (["candidate", "--author", "bot", "--git-tree", TREE_A, "--git"], 4, "usage: quillane candidate"),
        (["candidate", "--author", "bot", "--git_tree", TREE_A, "--derives_from", "abcd"], 3,
         "quillane: no record id starts with abcd"),
        (["candidate", "--author", "bot", "--git-tree", TREE_A, "--manifest", "/nonexistent"], 3,
         "quillane: cannot walk tree /nonexistent: No such file or directory"),
        (["retract", "--author", "alice", "--target", "0" * 64], 4, "usage: quillane retract"),
        (["request", "--author", "alice", "--objective", "x", "--key-file", "/nonexistent"], 3,
         "quillane: cannot read /nonexistent"),
        (["request", "--author", "alice", "--objective", "x", "--key-env", "NO_SUCH_VARIABLE"], 3,
         "quillane: the environment variable NO_SUCH_VARIABLE is not set"),
        (["request", "--author", "alice", "--objective", "x", "--key", "x"], 4, "usage: quillane"),
    ],
)
def test_record_commands_exit_statuses(job, args, status, stderr_start):
    done = run(*args, env=job)
    assert done.returncode == status, done.stderr
    assert done.stderr.startswith(stderr_start)
    assert "Traceback" not in done.stderr
    if status in (0, 1):
        (record_id,) = done.stdout.split()
        assert done.stderr.rstrip().endswith("accepted" if status == 0 else "rejected: " + {
            "request": "AuthorRoleInvalid", "select": "PayloadRefUnresolved"}[args[0]])
        assert done.stderr.split()[2] == record_id[:12]
    else:
        assert done.stdout == ""
        if status == 3:
            assert done.stderr.count("\n") == 1
            written = quillane.Writer(job["QUILLANE_LOG"], Path(job["QUILLANE_RULES"]).read_text())
            assert len(written) == 0


def test_where_the_log_rules_and_keys_come_from(tmp_path, job):
    assert run("open", env={"QUILLANE_RULES": job["QUILLANE_RULES"]}).returncode == 4
    assert run("open", env={"QUILLANE_LOG": job["QUILLANE_LOG"]}).stderr.endswith(
        "error: no rules: give --rules FILE or set QUILLANE_RULES\n")
    (tmp_path / "bad.json").write_text("{}")
    bad = run("open", "--rules", tmp_path / "bad.json", env=job)
    assert bad.returncode == 3 and bad.stderr.startswith("quillane: invalid rules JSON: ")
    # The flags win over the environment; only `open` starts a log.
    other = tmp_path / "other"
    missing = run("request", "--author", "alice", "--objective", "x", "--log", other, env=job)
    assert (missing.returncode, missing.stdout) == (3, "")
    assert missing.stderr == f"quillane: no log at {other} (`quillane open` creates one)\n" and not other.exists()
    assert run("open", "--log", other, env=job).stdout == "0" * 64 + "\n"
    assert run("request", "--author", "alice", "--objective", "x", "--log", other, env=job).returncode == 0
    assert (other / "records.log").stat().st_size > 0 and Path(job["QUILLANE_LOG"], "records.log").stat().st_size == 0
    # The rules variable is for writing: it never pins what `validate` accepts.
    (tmp_path / "r.json").write_text(run("export", "--log", other, env=job).stdout)
    pinned_elsewhere = {"QUILLANE_RULES": str(tmp_path / "bad.json")}
    assert run("validate", tmp_path / "r.json", env=pinned_elsewhere).returncode == 0

    seed = "5a" * 32
    key = quillane.public_key(seed)
    (tmp_path / "key").write_text(seed + "\n")
    (tmp_path / "raw.key").write_bytes(bytes.fromhex(seed))
    for extra, env in [
        (["--key-file", tmp_path / "key"], {}),
        (["--key-file", tmp_path / "raw.key"], {}),
        (["--key-env", "MY_SEED"], {"MY_SEED": seed}),
        ([], {"QUILLANE_KEY_BOT": seed}),
    ]:
        done = run("candidate", "--author", "bot", "--git-tree", TREE_A, *extra, env={**job, **env})
        assert done.returncode == 0, done.stderr
        (record,) = [r for r in quillane.Writer(job["QUILLANE_LOG"], make_rules()).records if r.id == done.stdout.strip()]
        assert record.signed
    doc = json.loads(run("export", env=job).stdout)
    assert {r["author"]["signature"]["key_id"] for r in doc["records"] if r["author"]["signature"]} == {key}
    (tmp_path / "short.key").write_text("abc")
    done = run("request", "--author", "alice", "--objective", "x", "--key-file", tmp_path / "short.key", env=job)
    assert (done.returncode, done.stderr) == (
        3, f"quillane: key file {tmp_path / 'short.key'}: expected 64 lowercase hex characters or 32 bytes\n")
    assert seed not in done.stderr


def test_a_locked_log_is_waited_for_then_refused(job):
    holder = quillane.Writer(job["QUILLANE_LOG"], Path(job["QUILLANE_RULES"]).read_text())
    done = run("request", "--author", "alice", "--objective", "x", "--lock-wait", "0.2", env=job)
    assert (done.returncode, done.stderr) == (3, "quillane: cannot open log: log is already locked by another writer\n")
    del holder
    assert run("request", "--author", "alice", "--objective", "x", env=job).returncode == 0


def test_export_and_rules_files(tmp_path, job):
    assert run("request", "--author", "alice", "--objective", "x", env=job).returncode == 0
    done = run("export", "--profile", "quillane-core-v1", "-o", tmp_path / "r.json", env=job)
    assert (done.returncode, done.stdout) == (0, f"{tmp_path / 'r.json'}\n")
    assert quillane.validate((tmp_path / "r.json").read_bytes()).profiles[0]["declared"]
    assert run("export", "--profile", "quillane-core-v1", env=job).stdout.encode() == (tmp_path / "r.json").read_bytes()
    refused = run("export", "--profile", "nope", env=job)
    assert refused.returncode == 3 and refused.stdout == "" and refused.stderr.startswith("quillane: ")
    assert run("export", "-o", tmp_path / "missing" / "r.json", env=job).returncode == 3

    made = run("rules", "--authors", "alice=User", "bot=provider", "--admins", "alice", "--max_context", "7")
    assert json.loads(made.stdout) == json.loads(
        quillane.default_rules({"alice": "User", "bot": "provider"}, max_context=7, admins=["alice"]))
    for args, status in [(["--authors", "alice"], 4), (["--authors", "alice=chief"], 3),
                         (["--authors", "a=user", "--author-keys", "a=zz"], 3)]:
        assert run("rules", *args).returncode == status


def test_keygen_never_overwrites_and_keeps_the_key_private(tmp_path):
    done = run("keygen", tmp_path / "k")
    seed = (tmp_path / "k").read_text().strip()
    assert done.stdout.strip() == quillane.public_key(seed)
    assert (tmp_path / "k").stat().st_mode & 0o077 == 0
    again = run("keygen", tmp_path / "k")
    assert again.returncode == 3 and (tmp_path / "k").read_text().strip() == seed
    assert run("public-key", "--key-file", tmp_path / "k").stdout.strip() == quillane.public_key(seed)
    assert run("public-key").returncode == 4


@pytest.fixture
def candidate(job, tmp_path):
    repo = make_repo(tmp_path / "repo")
    done = run("candidate", "--author", "bot", "--git", "--manifest", repo, env=job)
    assert done.returncode == 0, done.stderr
    return done.stdout.strip()


def evaluations(job):
    w = quillane.Writer(job["QUILLANE_LOG"], Path(job["QUILLANE_RULES"]).read_text())
    return [json.loads(r.payload_json) for r in w.records if r.kind == "Evaluation"]


def test_run_checks_before_it_runs(job, candidate, tmp_path):
    marker = tmp_path / "ran"
    for author, candidate_id, extra, message in [
        ("ci", "0" * 64, [], f"quillane: no record {'0' * 64} in the log"),
        ("nobody", candidate, [], 'quillane: author "nobody" is not registered'),
        ("ci", candidate, ["--requirements", "ffff"], "quillane: no record id starts with ffff"),
    ]:
        done = run("run", "--author", author, "--candidate", candidate_id, "--criterion", "t", "--evaluator", "e",
                   *extra, "--", "touch", marker, env=job)
        assert done.returncode == 3 and done.stderr.startswith(message), done.stderr
        assert not marker.exists()
    done = run("run", "--author", "ci", "--candidate", candidate, "--criterion", "t", "--evaluator", "e",
               "--", tmp_path / "no-such-program", env=job)
    assert (done.returncode, done.stdout) == (3, "")
    assert done.stderr.startswith(f"quillane: cannot run {tmp_path / 'no-such-program'}: No such file or directory")
    assert evaluations(job) == []
    assert run("run", "--author", "ci", "--candidate", candidate, "--criterion", "t", env=job).returncode == 4


def test_run_exit_status_and_rejections(job, candidate):
    base = ["run", "--candidate", candidate, "--criterion", "t", "--evaluator", "e"]
    done = run(*base, "--author", "ci", "--", "sh", "-c", "echo out; kill -TERM $$", env=job)
    assert (done.returncode, done.stdout) == (128 + 15, "out\n")
    assert done.stderr.startswith("quillane: Evaluation ") and done.stderr.endswith(" (failed) accepted\n")
    # The verifier refuses an Evaluation that rests on a record not in the log: the command's status is not passed on.
    done = run(*base, "--author", "ci", "--uses", "0" * 64, "--", "true", env=job)
    assert done.returncode == 3 and done.stderr.endswith(" (passed) rejected: RefUnresolved\n")
    assert [e["outcome"] for e in evaluations(job)] == ["failed", "passed"]


@pytest.mark.parametrize("object_format", ["sha1", "sha256"])
def test_git_tree_reads_the_source_state(tmp_path, object_format):
    repo = make_repo(tmp_path / "repo", object_format)
    head = quillane_tools.git_tree(str(repo))
    assert head.algo == object_format and len(head.tree) == len(head.commit) == {"sha1": 40, "sha256": 64}[object_format]
    rev_parse = lambda *a: subprocess.run(["git", "-C", str(repo), "rev-parse", *a], capture_output=True,
                                          text=True, check=True).stdout.strip()
    assert (head.tree, head.commit) == (rev_parse("HEAD^{tree}"), rev_parse("HEAD"))
    sub = git.git_tree(str(repo / "src"))
    assert sub.tree == rev_parse("HEAD:src") and sub.commit == head.commit
    sh("echo more >> README && git commit -qam second", repo)
    assert git.git_tree(str(repo), "HEAD~1") == head
    assert git.git_tree(str(repo)).tree != head.tree
    for path, rev in [(str(tmp_path), "HEAD"), (str(repo), "no-such-rev"), (str(repo), "--output=x")]:
        with pytest.raises(git.GitError):
            git.git_tree(path, rev)
    assert not (repo / "x").exists()


def check(receipt, candidate_id, directory):
    return run("check-source", receipt, candidate_id[:12], directory)


def test_check_source_matches_and_mismatches(job, tmp_path):
    repo = make_repo(tmp_path / "repo")
    bound = run("candidate", "--author", "bot", "--git", "--manifest", repo, env=job).stdout.strip()
    reported = run("candidate", "--author", "bot", "--git", env=job, cwd=repo).stdout.strip()
    run("export", "-o", tmp_path / "r.json", env=job)
    receipt = tmp_path / "r.json"
    manifest = quillane.manifest_hash(str(repo))
    tree = git.git_tree(str(repo)).tree

    done = check(receipt, bound, repo)
    assert (done.returncode, done.stderr) == (0, "")
    assert done.stdout.splitlines() == [
        f"match: {repo} against manifest-bound candidate {bound[:12]}",
        f"  candidate manifest hash:  {manifest}",
        f"  directory manifest hash:  {manifest}",
    ]
    done = check(receipt, reported, repo)
    assert done.returncode == 0 and done.stdout.splitlines()[1:] == [f"  candidate tree:  {tree}", f"  HEAD tree:       {tree}"]

    (repo / "README").write_text("changed\n")
    (repo / "notes.txt").write_text("new\n")
    done = check(receipt, bound, repo)
    assert done.returncode == 1 and done.stdout.startswith("mismatch: ")
    assert done.stdout.splitlines()[2] == f"  directory manifest hash:  {quillane.manifest_hash(str(repo))}"
    done = check(receipt, reported, repo)
    assert done.returncode == 1
    assert done.stdout.splitlines()[1:] == [
        f"  candidate tree:  {tree}", f"  HEAD tree:       {tree}", "  uncommitted changes (2):",
        "     M README", "    ?? notes.txt",
    ]
    sh("git commit -qam 'other tree'", repo)
    (repo / "notes.txt").unlink()
    done = check(receipt, reported, repo)
    assert done.returncode == 1 and done.stdout.splitlines()[2] == f"  HEAD tree:       {git.git_tree(str(repo)).tree}"

    not_git = tmp_path / "plain"
    not_git.mkdir()
    for candidate_id, directory, message in [
        (reported, not_git, f"quillane: candidate {reported[:12]} only reports its git tree, and git cannot read"),
        (bound, tmp_path / "missing", f"quillane: cannot walk tree {tmp_path / 'missing'}: No such file"),
        ("0000", repo, "quillane: no record id starts with 0000"),
    ]:
        done = check(receipt, candidate_id, directory)
        assert done.returncode == 3 and done.stderr.startswith(message) and done.stdout == ""
    verdict = json.loads(run("show", receipt, "--json").stdout)["records"][1]["id"]
    assert check(receipt, verdict, repo).stderr == f"quillane: {verdict} is a Verdict, not a Candidate\n"


def test_manifest_command(tmp_path):
    (tmp_path / "a").write_text("a")
    assert run("manifest", tmp_path).stdout == quillane.manifest_hash(str(tmp_path)) + "\n"
    done = run("manifest", tmp_path / "missing")
    assert done.returncode == 3 and done.stderr.startswith("quillane: cannot walk tree ")


@pytest.mark.parametrize(
    "command",
    ["open", "request", "requirement", "candidate", "evaluate", "select", "retract", "export", "rules", "keygen",
     "public-key", "run", "manifest", "check-source"],
)
def test_every_new_command_has_help(command):
    done = run(command, "--help")
    assert done.returncode == 0 and done.stdout.startswith(f"usage: quillane {command}")
    assert "4  malformed command line" in done.stdout
    assert "_" not in "".join(w for w in done.stdout.split() if w.startswith("--"))
