"""Reads a multipart/form-data body back with Python's own MIME parser.

Usage: read_multipart.py BODY_FILE CONTENT_TYPE
Prints JSON: {"defects": [...], "parts": [{"name", "filename", "content_type", "hex"}]}
"""
import email
import json
import sys
from email import policy

with open(sys.argv[1], "rb") as f:
    body = f.read()
head = b"MIME-Version: 1.0\r\nContent-Type: " + sys.argv[2].encode("ascii") + b"\r\n\r\n"
message = email.message_from_bytes(head + body, policy=policy.HTTP)
parts = []
if message.is_multipart():
    for part in message.iter_parts():
        parts.append({
            "name": part.get_param("name", header="content-disposition"),
            "filename": part.get_filename(),
            "content_type": part.get_content_type() if part.get("Content-Type") else None,
            "hex": part.get_payload(decode=True).hex(),
        })
defects = [type(d).__name__ for d in message.defects]
for part in message.walk():
    defects += [type(d).__name__ for d in part.defects]
print(json.dumps({"multipart": message.is_multipart(), "defects": defects, "parts": parts}))
