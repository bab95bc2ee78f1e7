#!/usr/bin/python3
"""Prints every table of a Data folder as independent readers see it: for each DBF and the
container DBC, in name order (without case), its fields and then every record, the deleted
ones marked, one value a line (dbfread); for each CDX its tags, each with its keys and record
numbers in key order (Perl's index_dump). Two folders hold the same data when the outputs are
equal. The container's rows are its live objects, each named by its path of object names
rather than by its number (a rebuild renumbers the objects it makes again).

usage: dump_data.py DATA_DIR
"""
import os, shutil, subprocess, sys, tempfile
from dbfread import DBF


def index_dump(*args):
    return subprocess.run(['index_dump', '--type=char'] + list(args), capture_output=True,
                          check=True).stdout.decode('latin-1')


def text(v):
    if isinstance(v, (bytes, bytearray)):
        return bytes(v).rstrip(b' ').hex()
    if isinstance(v, str):
        return v.rstrip(' ').encode('cp1252', 'surrogateescape').hex()
    return repr(v)


def container(t, out):
    rows = [dict((k.upper(), v) for k, v in rec.items()) for rec in t.records]
    by_id = dict((r['OBJECTID'], r) for r in rows)

    def where(object_id):
        parts = []
        while object_id in by_id and len(parts) < 16:
            r = by_id[object_id]
            parts.append('%s:%s' % (r['OBJECTTYPE'].strip(), r['OBJECTNAME'].strip().upper()))
            if r['PARENTID'] == object_id:
                break
            object_id = r['PARENTID']
        return '/'.join(reversed(parts))

    lines = []
    for r in rows:
        values = ' '.join('%s=%s' % (k, text(v)) for k, v in r.items()
                          if k not in ('OBJECTID', 'PARENTID', '_NULLFLAGS'))
        lines.append('  object %s %s\n' % (where(r['OBJECTID']), values))
    out.writelines(sorted(lines))


def main():
    folder = sys.argv[1]
    out = sys.stdout
    for name in sorted(os.listdir(folder), key=str.upper):
        upper = name.upper()
        if upper.endswith('.CDX'):
            cdx = os.path.join(folder, name)
            out.write('index %s\n' % upper)
            for tag in index_dump(cdx).split():
                out.write('  tag %s\n' % tag)
                for line in index_dump(cdx, tag).splitlines():
                    out.write('    %s\n' % line)
            continue
        if not (upper.endswith('.DBF') or upper.endswith('.DBC')):
            continue
        table = os.path.join(folder, name)
        scratch = None
        if upper.endswith('.DBC'):
            # The container keeps its memos in a .DCT file: read it as a table with an FPT.
            scratch = tempfile.mkdtemp()
            shutil.copy(table, os.path.join(scratch, 'container.dbf'))
            stem = upper[:-4]
            memo = [m for m in os.listdir(folder) if m.upper() == stem + '.DCT'][0]
            shutil.copy(os.path.join(folder, memo), os.path.join(scratch, 'container.fpt'))
            table = os.path.join(scratch, 'container.dbf')
        t = DBF(table, char_decode_errors='surrogateescape', load=False,
                ignore_missing_memofile=False)
        out.write('table %s\n' % name.upper())
        for f in t.fields:
            out.write('  field %s %s %d %d\n' % (f.name.upper(), f.type, f.length, f.decimal_count))
        if scratch:
            container(t, out)
            shutil.rmtree(scratch)
            continue
        for kind, records in (('row', t.records), ('deleted', t.deleted)):
            for n, rec in enumerate(records, 1):
                for k, v in rec.items():
                    if k.upper() == '_NULLFLAGS':
                        continue
                    out.write('  %s %d %s %s\n' % (kind, n, k.upper(), text(v)))


main()
