#!/usr/bin/env python3
"""Writes the seed corpora in fuzz/corpus/<target>/ from the sample data and the
reply strings the firmware sends. Seeds for targets that split their input with
FuzzedDataProvider carry the fields in the order it reads them: strings from
the front (a backslash followed by another byte ends one), numbers and flags
from the back."""
import pathlib

here = pathlib.Path(__file__).resolve().parent
root = here.parent
corpus = here / "corpus"
configs = sorted((root / "data" / "configs").glob("*.xml"))
jobs = sorted((root / "data" / "jobs").glob("*.gcode"))


def put(target, name, data):
    d = corpus / target
    d.mkdir(parents=True, exist_ok=True)
    (d / name).write_bytes(data if isinstance(data, bytes) else data.encode())


def field(text):
    """A string as ConsumeRandomLengthString reads it (backslashes doubled)."""
    return text.replace("\\", "\\\\") + "\\x"


cartridges = ["w:1,XXA1B", "w:1,XXP0G", "w:2,XXV3Y", "w:1,XX-0K", "w:1,XXF5OY", "w:2,XXP9QT", "w:1,", "w:1",
              "w:1,XXA", "w:1,XXP5", "w:2,XXV3Y" + "Z" * 118, "w:1,XXA1K\nw:2,XXP1G\n",
              "w:2,XXP1G\r\nw:1,XX-0K\r\n", "ok\nw:1,X\rW:2,XXA1B\n\nE0", "w:1,XXP1B\n;" + "." * 111 + "\nw:2,"]
for i, reply in enumerate(cartridges):
    put("cartridge_reply", f"reply{i}", reply)

temperatures = ['{"nozzle":"200","bed":"60"}', '{"bed":"60"}', '{"nozzle":"215"}', '{"nozzle":"205","plate":"50"}',
                '{"bed":"60","nozzle":"200"}', '{"nozzle":" 230C","bed":"+70 deg"}', '{"nozzle":"0x1F","bed":"010"}',
                '{"nozzle":"-2147483648","bed":"2147483648"}', '{"nozzle":"200"', '']
for i, reply in enumerate(temperatures):
    put("temperature_reply", f"reply{i}", reply)

streams = ["ok\n", "ok\r\n", "no\n", "E3\r\n", "$\n", "ok\n$p\n", "$early\nok\n", "busy\n", "anything\n$later\n",
           "\nE3\n", "TAMAPP_ERR@2\n", "tamapp_ack@1\r\nok\n", "OK\nNo\nE1 firmware\n", "x" * 1100 + "\nok\n",
           "ok\0ok\nno\n"]
for i, stream in enumerate(streams):
    put("upload_replies", f"stream{i}", stream)

snippets = [";(layer 12)\nG1 X10 Y10 E1.5\nT1\nG1 X20 Y20 E3.25\n", "T0\r\nG0 X1 Y1\r\n;(layer 2)\r\n",
            "G1 X1 Y1 E" + "9" * 300 + "\n", "\nG1 X1 E5\n", "G1 E7\n" + "x" * 259 + "\nG1 E8\n",
            "M200 D1.75\nG1 X1 E10\nM200 S0\nG1 X2 E12\nM200 S1\nG1 X3 E20\nM200 D0\n",
            "G1 X1 E10\n; filament_diameter = 2.85,1.75\n; use_volumetric_e = 1\n",
            ";FLAVOR:Marlin(Volumetric)\n;LAYER:0\nG1 X1 E10\n",
            "G1 Z0.3\nG1 X1 E1\nG1 Z0.6\nG1 X2 E2\nG1 Z5\nG92 E0\nG1 Z0.3\nG1 X3 E1\nG1 Z0.6\nG1 X4 E2\n"]
for i, snippet in enumerate(snippets):
    put("job_statistics", f"snippet{i}", snippet)
for job in jobs:
    put("job_statistics", job.stem, job.read_bytes())
# The start of each real slicer's job: start code, header comments, first layers.
for job in sorted((root / "data" / "jobs" / "real").glob("*.gcode")):
    put("job_statistics", "real-" + job.stem, job.read_bytes()[:8192])

# preflight_job: the job, then the block size from the back (2 bytes). The real
# jobs' start (start code, header) and end (the settings PrusaSlicer lists).
preflight = [job.read_bytes() for job in jobs]
for job in sorted((root / "data" / "jobs" / "real").glob("*.gcode")):
    preflight += [job.read_bytes()[:4096], job.read_bytes()[-6144:]]
preflight += [b"; filament_type = PLA;PETG\nM104 T1 S240\nT1\nM109 R230\nG1 X1 Y1 E1\nG2 I5 J5\nG3 X0 Y9 R-4\n",
              b"G20\nG91\nG1 X1 Y1\nG92 X0\nG28 Y\nG1 X2 Y2 E1\nT0\nTx\nM140 S110\n"]
for i, text in enumerate(preflight):
    put("preflight_job", f"job{i}", text + bytes([i % 256, 7]))

for config in configs:
    text = config.read_bytes()
    put("job_parameters", config.stem, text)
    put("communication_config", config.stem, text)
    # capability merge: flag 1 (from replies), cartridge, temperatures, template, slot, flag
    for i, reply in enumerate(["w:1,XXA1B", "w:1,XXP0G", "w:1,XX-0K", "w:2,XXF5OY"]):
        head = field(reply) + field('{"nozzle":"215","bed":"60"}')
        put("capability_merge", f"{config.stem}-{i}", head.encode() + text + bytes([i % 3, 1]))

commands = [["G1 X-60 Y-70 F3000", "G1 X60 Y-70 E10 F900"], ["G1 X-70"], []]
jobTexts = [job.read_bytes() for job in jobs] + [
    b"G28\nG1 X10 Y20 F3000\nG1 X-60 Y-70 F3000\nG1 X60 Y-70 E10 F900\nG1 X15.5 Y30.25 E1.2 \nG1 X40 Y45 E-1 \n",
    b"G1 X1 Y2 \r\nG1 Y5 X6 \r\nG0 X7.5 Y-8 ; comment Y9\r\nM104 S200\r\nG1 X0 Y0",
    b"G1 X1e39 Y-1e39 \nG1 XINFINITY Y0 \nG1 X.5 Y. \n",
    b"G91\nG1 X5 Y5 E1 \nN3 G90 ; abs\nG2 X10 Y20 I5 J-5 E1 \nG3 X1 Y1 R2 \nG91\nG3 X-4 Y6 I-2 J3 E1 \nG90\n"]
for i, text in enumerate(jobTexts):
    for j, cmds in enumerate(commands):
        head = "".join(field(c) for c in cmds)
        # fields from the back: skip line, width flag + width, command count
        tail = bytes([len(cmds), 200 % 256, 0, 3])
        put("job_file", f"job{i}-{j}", head.encode() + text + tail)

numbers = ["12.5", "-0.0001", "1e39", "  +3.40282e38", "4.9e-324", "123456789012345678901234", "0.00005",
           "2147483647", "-2147483648", "2147483648", "1.5e-45", "3.4028235677973366e38", "0.1 X", "-0", ".5", "5."]
for i, number in enumerate(numbers):
    put("number_text", f"number{i}", number)

# merge_config: cartridge 1 and temperatures, cartridge 2, the file; from the
# back: device index, answer capacity, the two flags.
for config in configs:
    text = config.read_bytes()
    for device in range(7):
        head = field("w:1,XXA1B") + field('{"nozzle":"215","bed":"60"}') + field("w:2,XXP0G")
        put("merge_config", f"{config.stem}-{device}", head.encode() + text + bytes([1, 1, 0x10, 0x00, device]))

# http_request: what clients send the print server (a head, then a body), and
# one byte at the end that seeds where the pieces are cut. The uploads are
# those of the slicer replays: PrusaSlicer through libcurl (the fields, then
# the file), Cura through Qt (a quoted boundary, fields after the file).
job = (jobs[0].read_bytes()[:3000] if jobs else b"G28\nG1 X10 Y10\n")
prusa_boundary = b"------------------------d74496d66958873e"
prusa_body = (b"--" + prusa_boundary + b"\r\nContent-Disposition: form-data; name=\"print\"\r\n\r\ntrue\r\n"
              b"--" + prusa_boundary + b"\r\nContent-Disposition: form-data; name=\"path\"\r\n\r\n\r\n"
              b"--" + prusa_boundary + b"\r\nContent-Disposition: form-data; name=\"file\"; filename=\"part.gcode\"\r\n"
              b"Content-Type: application/octet-stream\r\n\r\n" + job + b"\r\n--" + prusa_boundary + b"--\r\n")
cura_boundary = b"boundary_.oOo._MTY0NjE4NzQ0Nzg4MjUxMDI1NTg4MTE1MjM2NzQ="
cura_body = b""
for disposition, data in [(b"name=\"path\"", b""), (b"name=\"file\"; filename=\"tower.gcode\"", job),
                          (b"name=\"select\"", b"true"), (b"name=\"print\"", b"true")]:
    kind = b"application/octet-stream" if b"filename" in disposition else b"text/plain"
    cura_body += (b"--" + cura_boundary + b"\r\nContent-Disposition: form-data; " + disposition +
                  b"\r\nContent-Type: " + kind + b"\r\n\r\n" + data + b"\r\n")
cura_body += b"--" + cura_boundary + b"--\r\n"


def upload(agent, content_type, body, extra=b""):
    return (b"POST /api/files/local HTTP/1.1\r\nHost: 127.0.0.1:7130\r\nUser-Agent: " + agent +
            b"\r\nAccept: */*\r\nX-Api-Key: 0123456789abcdef0123456789abcdef\r\nContent-Length: " +
            str(len(body)).encode() + b"\r\nContent-Type: " + content_type + b"\r\n" + extra + b"\r\n" + body)


def chunked(body):
    out = b""
    for at in range(0, len(body), 700):
        piece = body[at:at + 700]
        out += b"%x\r\n" % len(piece) + piece + b"\r\n"
    return out + b"0\r\n\r\n"


requests = {
    "prusaslicer": upload(b"PrusaSlicer/2.5.0", b"multipart/form-data; boundary=" + prusa_boundary, prusa_body,
                          b"Expect: 100-continue\r\n"),
    "cura": upload(b"Cura/5.3.0 OctoPrintPlugin/3.7.3", b"multipart/form-data; boundary=\"" + cura_boundary + b"\"",
                   cura_body),
    "chunked": (b"POST /printers/SIM1/api/files/local HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n"
                b"Content-Type: multipart/form-data; boundary=" + prusa_boundary + b"\r\n\r\n" + chunked(prusa_body)),
    "pipelined": b"".join(b"GET /api/files/local/none-%d HTTP/1.1\r\nHost: x\r\nX-Api-Key: k\r\n\r\n" % i
                          for i in range(20)),
    "doubled-slashes": b"GET //printers//SIM1/api/printer?history=false,exclude=sd HTTP/1.1\r\nHost: x\r\n\r\n",
    "command": (b"POST /api/job HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\nContent-Length: 21\r\n\r\n"
                b"{\"command\": \"cancel\"}"),
    "encoded-name": b"DELETE /api/files/local/caf%C3%A9%20_.gcode HTTP/1.1\r\nHost: x\r\n\r\n",
    "malformed": b"GET /api/job HTTP/1.1\r\nNo colon here\r\n\r\n",
}
for name, request in requests.items():
    for cut in (1, 7, 200):
        put("http_request", f"{name}-{cut}", request + bytes([cut]))
