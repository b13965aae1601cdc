#!/bin/sh
# Fails when a C++ source of the repository differs from what the repository's .clang-format makes
# of it; skipped (77) where clang-format or git is missing.
set -eu
cd "$1"
command -v clang-format >/dev/null 2>&1 || exit 77
command -v git >/dev/null 2>&1 && git rev-parse --git-dir >/dev/null 2>&1 || exit 77
git ls-files -z -- '*.cpp' '*.h' | xargs -0 clang-format --dry-run --Werror
