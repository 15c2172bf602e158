#!/usr/bin/env bash
# Brings po/ja.po up to date with the messages in tools/vell/*.cpp and the library's words for
# findings (PX_N_ in lib/paradox): new ones arrive untranslated
# (the build then refuses until they are translated), gone ones are marked obsolete.
set -euo pipefail
cd "$(dirname "$0")"
xgettext --keyword=tr --keyword=refuse:1 --keyword=PX_N_ --language=C++ --from-code=UTF-8 \
  --add-comments=TRANSLATORS --package-name=vell -o vell.pot ../vell/*.cpp \
  ../../lib/paradox/findings.cpp ../../lib/paradox/include/paradox/finding_phrases.h
msgmerge --quiet --no-wrap --no-location --update --backup=none ja.po vell.pot
msgattrib --no-wrap --no-location --no-obsolete -o ja.po ja.po
rm vell.pot
