#!/usr/bin/env python3
"""Draws the 19 built-in 144x96 thumbnails of the template package.

Each thumbnail is an SVG drawing; headless Chromium renders them all at once
and each one is cut out into Resources/pack/images/Default.ext/. The PNG files are kept in the source
tree; run this again only to change the drawings:

    python3 LayerProjects/PackhallWindow2/tools/make_thumbnails.py
"""
import os
import struct
import subprocess
import sys
import tempfile
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, '..', 'Resources', 'pack', 'images', 'Default.ext')

FAMILIES = {
    'diagram': ('#2f6bea', '#eaf1fe'),
    'mindmap': ('#8b46d6', '#f3ecfd'),
    'project': ('#0d9488', '#e4f6f3'),
    'sheet':   ('#16a34a', '#e7f7ec'),
    'text':    ('#64748b', '#eef1f5'),
    'generic': ('#475569', '#eef1f6'),
}

# extension -> (family, pictogram, label)
THUMBS = {
    '':       ('generic', 'generic', 'FILE'),
    '.kvb':   ('diagram', 'diagram', 'KVB'),
    '.kvd':   ('diagram', 'diagram', 'KVD'),
    '.kvl':   ('diagram', 'library', 'KVL'),
    '.kvmtz': ('mindmap', 'mindmap', 'KVMTZ'),
    '.kvmz':  ('mindmap', 'mindmap', 'KVMZ'),
    '.kvptz': ('project', 'gantt', 'KVPTZ'),
    '.kvpx':  ('project', 'gantt', 'KVPX'),
    '.kvpz':  ('project', 'gantt', 'KVPZ'),
    '.kvs':   ('diagram', 'shapes', 'KVS'),
    '.kvt':   ('diagram', 'template', 'KVT'),
    '.kvx':   ('diagram', 'diagram', 'KVX'),
    '.kvclum': ('mindmap', 'app:L', 'KVCLUM'),
    '.kvcsan': ('project', 'app:S', 'KVCSAN'),
    '.kvcorv': ('diagram', 'app:O', 'KVCORV'),
    '.csv':   ('sheet', 'grid', 'CSV'),
    '.txt':   ('text', 'lines', 'TXT'),
    '.xls':   ('sheet', 'grid', 'XLS'),
    '.xlsx':  ('sheet', 'grid', 'XLSX'),
}


def pictogram(kind, color):
    """Drawing of the right-hand side, inside the box x 66..134, y 14..82."""
    soft = color + '33'
    if kind == 'diagram':
        return f'''<rect x="70" y="18" width="26" height="16" rx="4" fill="{color}"/>
<rect x="104" y="44" width="26" height="16" rx="4" fill="{soft}" stroke="{color}" stroke-width="2"/>
<rect x="70" y="62" width="26" height="16" rx="4" fill="{soft}" stroke="{color}" stroke-width="2"/>
<path d="M83 34v28M96 26h21v18" fill="none" stroke="{color}" stroke-width="2"/>'''
    if kind == 'library':
        return f'''<rect x="70" y="20" width="60" height="16" rx="4" fill="{color}"/>
<rect x="70" y="40" width="60" height="16" rx="4" fill="{soft}" stroke="{color}" stroke-width="2"/>
<rect x="70" y="60" width="60" height="16" rx="4" fill="{soft}" stroke="{color}" stroke-width="2"/>
<circle cx="80" cy="28" r="3.5" fill="#fff"/><circle cx="80" cy="48" r="3.5" fill="{color}"/><circle cx="80" cy="68" r="3.5" fill="{color}"/>'''
    if kind == 'shapes':
        return f'''<circle cx="84" cy="32" r="13" fill="{color}"/>
<rect x="104" y="20" width="24" height="24" rx="4" fill="{soft}" stroke="{color}" stroke-width="2"/>
<path d="M84 52l14 24H70z" fill="{soft}" stroke="{color}" stroke-width="2" stroke-linejoin="round"/>
<path d="M116 52l12 12-12 12-12-12z" fill="{color}"/>'''
    if kind == 'template':
        return f'''<rect x="70" y="18" width="60" height="60" rx="6" fill="#fff" stroke="{color}" stroke-width="2" stroke-dasharray="5 4"/>
<rect x="78" y="26" width="20" height="12" rx="3" fill="{color}"/>
<rect x="102" y="46" width="20" height="12" rx="3" fill="{soft}" stroke="{color}" stroke-width="1.5"/>
<path d="M88 38v14h14" fill="none" stroke="{color}" stroke-width="2"/>'''
    if kind == 'mindmap':
        return f'''<path d="M100 48 76 26M100 48l24-22M100 48 76 70M100 48l24 22" stroke="{color}" stroke-width="2.5" stroke-linecap="round"/>
<ellipse cx="100" cy="48" rx="14" ry="10" fill="{color}"/>
<circle cx="74" cy="24" r="7" fill="{soft}" stroke="{color}" stroke-width="2"/>
<circle cx="126" cy="24" r="7" fill="{soft}" stroke="{color}" stroke-width="2"/>
<circle cx="74" cy="72" r="7" fill="{soft}" stroke="{color}" stroke-width="2"/>
<circle cx="126" cy="72" r="7" fill="{soft}" stroke="{color}" stroke-width="2"/>'''
    if kind == 'gantt':
        return f'''<path d="M70 18v60" stroke="{color}" stroke-opacity=".35" stroke-width="2"/>
<rect x="72" y="22" width="30" height="10" rx="5" fill="{color}"/>
<rect x="90" y="38" width="36" height="10" rx="5" fill="{soft}" stroke="{color}" stroke-width="1.5"/>
<rect x="80" y="54" width="26" height="10" rx="5" fill="{color}" fill-opacity=".7"/>
<rect x="104" y="70" width="26" height="8" rx="4" fill="{soft}" stroke="{color}" stroke-width="1.5"/>'''
    if kind == 'grid':
        lines = ''.join(f'<path d="M70 {y}h60" stroke="{color}" stroke-opacity=".45" stroke-width="1.5"/>' for y in (34, 48, 62))
        cols = ''.join(f'<path d="M{x} 20v56" stroke="{color}" stroke-opacity=".45" stroke-width="1.5"/>' for x in (90, 110))
        return f'''<rect x="70" y="20" width="60" height="56" rx="5" fill="#fff" stroke="{color}" stroke-width="2"/>
<rect x="70" y="20" width="60" height="14" rx="5" fill="{color}"/>{lines}{cols}
<rect x="93" y="51" width="14" height="8" fill="{color}" fill-opacity=".35"/>'''
    if kind == 'lines':
        return ''.join(f'<rect x="70" y="{y}" width="{w}" height="6" rx="3" fill="{color}" fill-opacity="{o}"/>'
                       for y, w, o in ((22, 60, .9), (34, 52, .45), (46, 58, .45), (58, 40, .45), (70, 50, .45)))
    if kind.startswith('app:'):
        letter = kind[4:]
        return f'''<rect x="76" y="20" width="52" height="52" rx="14" fill="{color}"/>
<text x="102" y="57" text-anchor="middle" font-family="DejaVu Sans" font-weight="bold" font-size="30" fill="#fff">{letter}</text>
<circle cx="124" cy="70" r="10" fill="#fff" stroke="{color}" stroke-width="2"/>
<path d="M119 70h10M124 65v10" stroke="{color}" stroke-width="2" stroke-linecap="round"/>'''
    return f'''<rect x="72" y="24" width="56" height="6" rx="3" fill="{color}" fill-opacity=".5"/>
<rect x="72" y="38" width="44" height="6" rx="3" fill="{color}" fill-opacity=".35"/>
<rect x="72" y="52" width="50" height="6" rx="3" fill="{color}" fill-opacity=".35"/>
<rect x="72" y="66" width="34" height="6" rx="3" fill="{color}" fill-opacity=".35"/>'''


def svg(family, kind, label):
    color, soft = FAMILIES[family]
    size = 13 if len(label) <= 4 else 10 if len(label) <= 5 else 8.5
    return f'''<svg xmlns="http://www.w3.org/2000/svg" width="144" height="96" viewBox="0 0 144 96">
<defs><linearGradient id="bg" x1="0" y1="0" x2="0" y2="1"><stop offset="0" stop-color="{soft}"/><stop offset="1" stop-color="#ffffff"/></linearGradient>
<filter id="sh" x="-20%" y="-20%" width="140%" height="140%"><feDropShadow dx="0" dy="1.5" stdDeviation="1.5" flood-color="#0f172a" flood-opacity=".18"/></filter></defs>
<rect width="144" height="96" fill="url(#bg)"/>
<g filter="url(#sh)"><path d="M12 10h32l14 14v62a3 3 0 0 1-3 3H12a3 3 0 0 1-3-3V13a3 3 0 0 1 3-3z" fill="#fff"/></g>
<path d="M44 10v11a3 3 0 0 0 3 3h11" fill="{soft}" stroke="{color}" stroke-opacity=".35"/>
<rect x="16" y="32" width="26" height="4" rx="2" fill="{color}" fill-opacity=".25"/>
<rect x="16" y="40" width="34" height="4" rx="2" fill="{color}" fill-opacity=".18"/>
<rect x="16" y="48" width="30" height="4" rx="2" fill="{color}" fill-opacity=".18"/>
<rect x="6" y="62" width="48" height="18" rx="4" fill="{color}"/>
<text x="30" y="{75 - (13 - size) / 2:.1f}" text-anchor="middle" font-family="DejaVu Sans" font-weight="bold" font-size="{size}" fill="#fff" letter-spacing=".5">{label}</text>
{pictogram(kind, color)}
</svg>'''


def read_png(path):
    """Width, height, bytes per pixel and unfiltered rows of an 8-bit PNG."""
    data = open(path, 'rb').read()
    pos, idat = 8, b''
    while pos < len(data):
        length, kind = struct.unpack('>I4s', data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b'IHDR':
            width, height, depth, color = struct.unpack('>IIBB', body[:10])
            if depth != 8 or color not in (2, 6) or body[12] != 0:
                raise SystemExit('unexpected screenshot format')
        elif kind == b'IDAT':
            idat += body
        pos += 12 + length
    bpp = 4 if color == 6 else 3
    raw = zlib.decompress(idat)
    stride = width * bpp
    rows, prev = [], bytearray(stride)
    for y in range(height):
        kind = raw[y * (stride + 1)]
        row = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for x in range(stride):
            left = row[x - bpp] if x >= bpp else 0
            up = prev[x]
            upleft = prev[x - bpp] if x >= bpp else 0
            if kind == 1:
                row[x] = (row[x] + left) & 255
            elif kind == 2:
                row[x] = (row[x] + up) & 255
            elif kind == 3:
                row[x] = (row[x] + (left + up) // 2) & 255
            elif kind == 4:
                p = left + up - upleft
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - upleft)
                pred = left if pa <= pb and pa <= pc else up if pb <= pc else upleft
                row[x] = (row[x] + pred) & 255
        rows.append(row)
        prev = row
    return width, height, bpp, rows


def write_png(path, width, height, rgb_rows):
    def chunk(kind, body):
        return struct.pack('>I', len(body)) + kind + body + struct.pack('>I', zlib.crc32(kind + body) & 0xffffffff)
    raw = b''.join(b'\0' + bytes(r) for r in rgb_rows)
    with open(path, 'wb') as f:
        f.write(b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', width, height, 8, 2, 0, 0, 0))
                + chunk(b'IDAT', zlib.compress(raw, 9)) + chunk(b'IEND', b''))


def main():
    # All drawings on one page, five to a row, in one browser run; then each
    # 144x96 tile is cut out of the screenshot.
    os.makedirs(OUT, exist_ok=True)
    chromium = os.environ.get('CHROMIUM', 'chromium')
    per_row = 5
    items = list(THUMBS.items())
    rows = (len(items) + per_row - 1) // per_row
    with tempfile.TemporaryDirectory() as tmp:
        page = os.path.join(tmp, 'thumbs.html')
        shot = os.path.join(tmp, 'thumbs.png')
        with open(page, 'w') as f:
            f.write('<!DOCTYPE html><html><head><meta charset="utf-8"><style>html,body{margin:0;overflow:hidden;'
                    'background:#fff}svg{display:block;float:left}</style></head><body>'
                    + ''.join(svg(*spec) for _, spec in items) + '</body></html>')
        subprocess.run([chromium, '--headless=new', '--no-sandbox', '--disable-gpu', '--hide-scrollbars',
                        '--no-first-run', '--disable-background-networking', '--disable-component-update',
                        '--disable-sync', '--force-device-scale-factor=1', f'--user-data-dir={tmp}/profile',
                        f'--window-size={144 * per_row},{96 * rows}', f'--screenshot={shot}', 'file://' + page],
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        width, height, bpp, pixels = read_png(shot)
        for i, (ext, _) in enumerate(items):
            x0, y0 = (i % per_row) * 144, (i // per_row) * 96
            tile = []
            for y in range(y0, y0 + 96):
                row = pixels[y]
                tile.append(bytearray(b for x in range(x0, x0 + 144) for b in row[x * bpp:x * bpp + 3]))
            name = f'Default{ext}-144x96.png'
            write_png(os.path.join(OUT, name), 144, 96, tile)
            print(name)
    return 0


if __name__ == '__main__':
    sys.exit(main())
