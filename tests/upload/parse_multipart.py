#!/usr/bin/env python3
"""Reads multipart/form-data bodies with Python's email package, an independent parser.

Usage: parse_multipart.py BODY_FILE CONTENT_TYPE [BODY_FILE CONTENT_TYPE ...]
Prints one JSON list with an object per body: the parser's defects and, per part, its header
names, the Content-Disposition type, its "name" and "filename" parameters (quotes and
backslash escapes undone) and the hex of its data. One run serves many bodies, since starting
the interpreter is the slow part.
"""
import email.parser
import email.policy
import json
import sys

results = []
args = sys.argv[1:]
for body_file, content_type in zip(args[0::2], args[1::2]):
    with open(body_file, "rb") as f:
        body = f.read()
    message = email.parser.BytesParser(policy=email.policy.HTTP).parsebytes(
        b"Content-Type: " + content_type.encode() + b"\r\n\r\n" + body)
    parts = []
    if message.is_multipart():
        for part in message.iter_parts():
            disposition = part.get("Content-Disposition")
            parts.append({
                "headers": list(part.keys()),
                "disposition": disposition.content_disposition if disposition else None,
                "name": part.get_param("name", header="Content-Disposition"),
                "filename": part.get_param("filename", header="Content-Disposition"),
                "data": part.get_payload(decode=True).hex(),
            })
    results.append({"defects": [type(d).__name__ for d in message.defects], "parts": parts})
print(json.dumps(results))
