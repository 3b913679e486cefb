# Sourced by the set-up scripts: uv_command prints the path of the uv that
# installs every environment, installing it first if it is missing. It is
# the version pinned in requirements.lock, checked against the lock's hashes,
# in a small environment of its own (.venv-tools), so that installing an
# environment never replaces the installer that is running.

uv_tools="${UV_TOOLS:-$root/.venv-tools}"

# uv_pin <lock>: the lock's entry for uv (its line and its hash lines).
uv_pin() {
    awk '/^uv==/ { keep = 1; print; next } keep && /^ +--hash/ { print; next } { keep = 0 }' "$1"
}

uv_command() {
    local pin want base
    pin="$(uv_pin "$root/requirements.lock" 2>/dev/null || true)"
    want="$(printf '%s' "$pin" | head -1 | sed 's/ .*//')"
    if [[ -x "$uv_tools/bin/uv" && -n "$want" && "uv==$("$uv_tools/bin/uv" --version | cut -d' ' -f2)" == "$want" ]]; then
        echo "$uv_tools/bin/uv"
        return
    fi
    base="$(find_base_python)"
    printf 'setup: installing %s into %s\n' "${want:-uv}" "$uv_tools" >&2
    rm -rf "$uv_tools"
    "$base" -m venv "$uv_tools"
    if [[ -n "$pin" ]]; then
        "$uv_tools/bin/python" -m pip install -q --disable-pip-version-check --no-deps --require-hashes \
            -r <(printf '%s\n' "$pin") >&2
    else  # no lock yet: the first `make lock`
        "$uv_tools/bin/python" -m pip install -q --disable-pip-version-check uv >&2
    fi
    echo "$uv_tools/bin/uv"
}

# find_base_python: a Python 3.12 to make environments with (PYTHON= or the
# first one found).
is_python312() { "$1" -c 'import sys; sys.exit(sys.version_info[:2] != (3, 12))' >/dev/null 2>&1; }
find_base_python() {
    if [[ -n "${PYTHON:-}" ]]; then
        is_python312 "$PYTHON" || { printf 'setup: PYTHON=%s is not Python 3.12\n' "$PYTHON" >&2; exit 1; }
        echo "$PYTHON"
        return
    fi
    local candidates=()
    if command -v pyenv >/dev/null 2>&1; then
        candidates+=("$(pyenv root)"/versions/3.12.*/bin/python3.12)
    fi
    candidates+=("$HOME"/.pyenv/versions/3.12.*/bin/python3.12 python3.12 /usr/bin/python3.12 python3)
    local candidate
    for candidate in "${candidates[@]}"; do
        if command -v "$candidate" >/dev/null 2>&1 && is_python312 "$candidate"; then
            command -v "$candidate"
            return
        fi
    done
    printf 'setup: no Python 3.12 found; give one with PYTHON=/path/to/python3.12\n' >&2
    exit 1
}
