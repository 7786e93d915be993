#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Debian's build flags with every hardening feature (PIE, RELRO, BINDNOW, FORTIFY, stack
# protector), for the packages.
# Usage: tools/hardening-flags.sh CXXFLAGS|CPPFLAGS|LDFLAGS
set -euo pipefail
DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get "$1"
