#!/usr/bin/env bash
# Brings po/ja.po up to date with the messages in tools/vell/*.cpp: new ones arrive untranslated
# (the build then refuses until they are translated), gone ones are marked obsolete.
set -euo pipefail
cd "$(dirname "$0")"
xgettext --keyword=tr --keyword=refuse:1 --from-code=UTF-8 --add-comments=TRANSLATORS \
  --package-name=vell -o vell.pot ../vell/*.cpp
msgmerge --quiet --update --backup=none ja.po vell.pot
msgattrib --no-obsolete -o ja.po ja.po
rm vell.pot
