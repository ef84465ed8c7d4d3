#!/usr/bin/env bash
# Builds everything and runs every test: the C++ tests (also under
# AddressSanitizer and UndefinedBehaviorSanitizer), a short fuzzing run, the
# Python tests (with the repaired wheel installed into a fresh virtual
# environment), and the type checks of the stubs.
#   scripts/test.sh           everything (what CI runs)
#   scripts/test.sh --quick   the day-to-day loop: release build, C++ tests,
#                             Python tests and type checks; no sanitizer
#                             build, no fuzzing, no wheel
source "$(dirname "$0")/setup.sh"
quick=0
case "${1:-}" in
  "") ;;
  --quick) quick=1 ;;
  *) echo "usage: scripts/test.sh [--quick]" >&2; exit 4 ;;
esac

if ((quick)); then
  ensure_system_packages chromium graphviz
else
  ensure_system_packages clang libclang-rt-14-dev chromium graphviz
fi
ensure_venv

echo "== build (module and C++ tests)"
install_module QUILLANE_TESTS=ON
echo "== C++ tests"
ctest --test-dir "$ROOT/build/wheel" --output-on-failure -j2

if ! ((quick)); then
  # One clang build with AddressSanitizer and UndefinedBehaviorSanitizer
  # serves both the C++ tests and the receipt fuzzer.
  echo "== C++ tests under ASan+UBSan"
  export QUILLANE_FUZZ_TESTS=ON
  bash "$ROOT/scripts/fuzz.sh" --build-only
  ctest --test-dir "$ROOT/build/fuzz" --output-on-failure -j2

  echo "== Receipt validation fuzzer, 60 seconds"
  bash "$ROOT/scripts/fuzz.sh" 60
fi

if ! ((quick)); then
  # The repaired wheel, which tests/python/test_wheel.py installs into a fresh
  # virtual environment; the build above leaves only the packaging to do.
  echo "== wheel (built and repaired with auditwheel)"
  QUILLANE_WHEEL="$(bash "$ROOT/scripts/wheel.sh")"
  export QUILLANE_WHEEL
fi

echo "== Python tests"
cd "$ROOT"
venv_python -m pytest -q tests/python

echo "== type checks (stubtest, mypy --strict)"
bash "$ROOT/scripts/check_types.sh"
