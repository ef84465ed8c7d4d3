"""The repaired wheel (scripts/wheel.sh), installed into a fresh virtual
environment, runs on its own: the libraries it links travel inside it."""
import json
import os
import subprocess
import sys
from pathlib import Path

import pytest

WHEEL = os.environ.get("QUILLANE_WHEEL")

# Runs in the fresh environment, isolated from this checkout and its .venv.
PROGRAM = """
import json, os, sys
import quillane
from quillane_tools.keys import public_key

rules = quillane.default_rules({"alice": "user", "bot": "provider", "ci": "executor"},
                               signed=True, author_keys={"bot": [public_key("33" * 32)]})
os.mkdir("tree")
with open("tree/a.txt", "w") as f:
    f.write("a")
w = quillane.Writer("work.log", rules, signers={"bot": "33" * 32})
commit = w.candidate("bot", "a" * 40, manifest="tree")
assert commit.accepted, commit
receipt = w.receipt(["quillane-core-v1"])
open("receipt.json", "wb").write(receipt)
report = quillane.validate(receipt)
print(json.dumps({"module": quillane.__file__, "status": report.status, "id": commit.id,
                  "manifest": quillane.manifest_hash("tree")}))
"""


@pytest.fixture(scope="module")
def fresh(tmp_path_factory):
    if not WHEEL:
        if os.environ.get("CI"):
            pytest.fail("QUILLANE_WHEEL is not set: the test command builds the wheel with scripts/wheel.sh")
        pytest.skip("no wheel to install: `bash scripts/test.sh` builds one (scripts/wheel.sh)")
    root = tmp_path_factory.mktemp("wheel")
    venv = root / "venv"
    subprocess.run([getattr(sys, "_base_executable", sys.executable), "-m", "venv", str(venv)], check=True,
                   timeout=300)
    done = subprocess.run(
        [str(venv / "bin" / "python"), "-m", "pip", "install", "-q", "--disable-pip-version-check", "--no-index",
         "--no-deps", WHEEL],
        capture_output=True, text=True, timeout=300,
    )
    assert done.returncode == 0, done.stderr
    work = root / "work"
    work.mkdir()
    return venv, work


def in_venv(venv, work, *args, env=None):
    environment = {k: v for k, v in os.environ.items()
                   if not k.startswith(("PYTHON", "QUILLANE_", "VIRTUAL_ENV", "LD_"))}
    environment["PATH"] = f"{venv / 'bin'}:/usr/bin:/bin"
    environment.update(env or {})
    return subprocess.run([str(a) for a in args], capture_output=True, text=True, timeout=300, cwd=work,
                          env=environment)


def test_the_wheel_carries_its_libraries(fresh):
    venv, work = fresh
    (site,) = (venv / "lib").glob("python3*/site-packages")
    (module,) = site.glob("quillane.cpython-*.so")
    bundled = sorted(p.name.split("-")[0] for p in (site / "quillane.libs").iterdir())
    assert bundled == ["libcrypto", "libsodium"]
    links = in_venv(venv, work, "ldd", module).stdout
    for library in ("libsodium", "libcrypto"):
        (line,) = [line for line in links.splitlines() if library in line]
        assert str(site / "quillane.libs") in line, line
    assert (site / "quillane-stubs" / "__init__.pyi").exists()
    notices = sorted(p.name for p in site.glob("quillane-*.dist-info/licenses/*"))
    assert notices == ["LICENSE", "libcrypto.copyright", "libsodium.copyright"]


def test_validate_a_writer_commit_and_the_command_line_run_from_the_wheel(fresh):
    venv, work = fresh
    done = in_venv(venv, work, venv / "bin" / "python", "-I", "-c", PROGRAM)
    assert done.returncode == 0, done.stderr
    result = json.loads(done.stdout)
    assert Path(result["module"]).is_relative_to(venv)
    assert result["status"] == "clean"

    done = in_venv(venv, work, "quillane", "validate", "receipt.json")
    assert done.returncode == 0 and done.stdout.startswith("status:          CLEAN\n"), done.stderr
    assert "profile quillane-core-v1: CONFORMANT" in done.stdout
    done = in_venv(venv, work, "quillane", "show", "receipt.json", result["id"][:12])
    assert done.returncode == 0 and f"  manifest:  {result['manifest']}" in done.stdout
    assert in_venv(venv, work, "quillane", "manifest", "tree").stdout.strip() == result["manifest"]
    (work / "rules.json").write_text(in_venv(venv, work, "quillane", "rules", "--authors", "alice=user").stdout)
    shell = {"QUILLANE_LOG": "shell.log", "QUILLANE_RULES": "rules.json"}
    assert in_venv(venv, work, "quillane", "open", env=shell).returncode == 0
    done = in_venv(venv, work, "quillane", "request", "--author", "alice", "--objective", "from the wheel", env=shell)
    assert done.returncode == 0 and len(done.stdout.strip()) == 64, done.stderr
