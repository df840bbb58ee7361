#!/usr/bin/env python3
"""Reads a multipart/form-data body with Python's email package, an independent parser.

Usage: parse_multipart.py BODY_FILE CONTENT_TYPE
Prints a JSON list with one object per part: its header names, the "name" and "filename"
parameters of Content-Disposition (quotes and backslash escapes undone) and the hex of its data.
"""
import email.parser
import email.policy
import json
import sys

with open(sys.argv[1], "rb") as f:
    body = f.read()
message = email.parser.BytesParser(policy=email.policy.HTTP).parsebytes(
    b"Content-Type: " + sys.argv[2].encode() + b"\r\n\r\n" + body)
if not message.is_multipart():
    sys.exit("not multipart")
parts = []
for part in message.iter_parts():
    disposition = part.get("Content-Disposition")
    parts.append({
        "headers": list(part.keys()),
        "disposition": disposition.content_disposition if disposition else None,
        "name": part.get_param("name", header="Content-Disposition"),
        "filename": part.get_param("filename", header="Content-Disposition"),
        "data": part.get_payload(decode=True).hex(),
    })
print(json.dumps({"defects": [type(d).__name__ for d in message.defects], "parts": parts}))
