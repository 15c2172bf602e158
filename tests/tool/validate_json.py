#!/usr/bin/env python3
"""Validates a JSON document (a file) against a JSON schema (a file); prints why not and exits 1."""
import json
import sys

import jsonschema

schema = json.load(open(sys.argv[1], encoding="utf-8"))
document = json.load(open(sys.argv[2], encoding="utf-8"))
try:
    jsonschema.validate(document, schema, cls=jsonschema.Draft202012Validator)
except jsonschema.ValidationError as e:
    print(e, file=sys.stderr)
    sys.exit(1)
