# The peer of bench/vel/programs/base64.vel.
import time

t0 = time.perf_counter()
alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"
codes = [-1] * 256
for i in range(64):
    codes[ord(alphabet[i])] = i

def encode(data):
    out = []
    i = 0
    n = len(data)
    while i + 2 < n:
        a = data[i]
        b = data[i + 1]
        c = data[i + 2]
        out.append(alphabet[a >> 2])
        out.append(alphabet[((a & 3) << 4) | (b >> 4)])
        out.append(alphabet[((b & 15) << 2) | (c >> 6)])
        out.append(alphabet[c & 63])
        i += 3
    if i == n - 1:
        a = data[i]
        out.append(alphabet[a >> 2])
        out.append(alphabet[(a & 3) << 4])
        out.append("==")
    if i == n - 2:
        a = data[i]
        b = data[i + 1]
        out.append(alphabet[a >> 2])
        out.append(alphabet[((a & 3) << 4) | (b >> 4)])
        out.append(alphabet[(b & 15) << 2])
        out.append("=")
    return "".join(out)

def decode(text):
    out = bytearray()
    bits = 0
    count = 0
    for c in text:
        v = codes[ord(c)]
        if v >= 0:
            bits = (bits << 6) | v
            count += 6
            if count >= 8:
                count -= 8
                out.append((bits >> count) & 255)
                bits = bits & ((1 << count) - 1)
    return out

def adler(data):
    a = 1
    b = 0
    for byte in data:
        a = (a + byte) % 65521
        b = (b + a) % 65521
    return [a, b]

def crc16(data):
    crc = 65535
    for byte in data:
        crc = crc ^ (byte << 8)
        for _ in range(8):
            if (crc & 32768) == 0:
                crc = (crc << 1) & 65535
            else:
                crc = ((crc << 1) ^ 4129) & 65535
    return crc

data = bytearray()
x = 13
for _ in range(120001):
    x = (x * 75 + 74) % 65537
    data.append(x & 255)
for _ in range(4):
    text = encode(data)
    back_again = decode(text)
sums = adler(data)
print("%.4f" % (time.perf_counter() - t0), len(text), text[-12:], "true" if back_again == data else "false", *sums, crc16(data))
