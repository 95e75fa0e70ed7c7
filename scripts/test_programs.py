"""Reads `ctest --show-only=json-v1` and prints each GoogleTest program once, with the environment
its tests run in: PROGRAM<TAB>NAME=VALUE;NAME=VALUE."""
import json
import sys

seen = {}
for test in json.load(sys.stdin)["tests"]:
    command = test.get("command") or []
    if not command or not any(arg.startswith("--gtest_filter=") for arg in command):
        continue
    environment = []
    for prop in test.get("properties", []):
        if prop["name"] == "ENVIRONMENT":
            environment += prop["value"]
    seen.setdefault(command[0], environment)
for program, environment in seen.items():
    print(program + "\t" + ";".join(environment))
