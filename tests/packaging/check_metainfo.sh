#!/usr/bin/env bash
# The AppStream metainfo passes 'appstreamcli validate --no-net' and names the desktop entry.
# Usage: check_metainfo.sh FILE.metainfo.xml
set -euo pipefail
. "$(dirname "$0")/lib.sh"
require_tools appstreamcli
metainfo=$1

appstreamcli validate --no-net "$metainfo" || fail "appstreamcli rejects $metainfo"
grep -qF '<id>org.orvik.Orvik</id>' "$metainfo" || fail "$metainfo: the id is not org.orvik.Orvik"
grep -qF '<launchable type="desktop-id">org.orvik.Orvik.desktop</launchable>' "$metainfo" ||
  fail "$metainfo does not launch org.orvik.Orvik.desktop"
finish
