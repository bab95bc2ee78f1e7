#!/usr/bin/python3
"""Prints a table's values as seen by an independent reader, one value per line:
recno<TAB>FIELD<TAB>kind<TAB>value, kind s (value = hex of cp1252 bytes), n (number), d (iso
date, "" when empty), t (iso date-time, "" when empty), b (1, 0 or ?), none (reader gave None),
null (the VFP null bit is set; mode vfpnull only).

usage: read_table.py dbfread|dbf|vfpnull TABLE.dbf [VFPDUMP_DIR]
"""
import datetime, decimal, sys

def kind_value(v):
    if v is None:
        return 'none', ''
    if isinstance(v, bool):
        return 'b', '1' if v else '0'
    if isinstance(v, (bytes, bytearray)):
        return 's', bytes(v).rstrip(b' ').hex()
    if isinstance(v, str):
        return 's', v.rstrip(' ').encode('cp1252', 'surrogateescape').hex()
    if isinstance(v, (int, float, decimal.Decimal)):
        return 'n', repr(float(v))
    if isinstance(v, datetime.datetime):
        return 't', v.replace(microsecond=0).isoformat()
    if isinstance(v, datetime.date):
        return 'd', v.isoformat()
    # python3-dbf's own types
    name = type(v).__name__
    if name in ('Logical',):
        return ('b', '1' if v is True or v == True else ('0' if v == False else '?'))
    if name == 'Date':
        return 'd', v.isoformat() if v else ''
    if name == 'DateTime':
        return 't', v.datetime().replace(microsecond=0).isoformat() if v else ''
    if hasattr(v, 'isoformat'):
        return 'd', v.isoformat()
    return 's', str(v).encode('cp1252', 'replace').hex()

def main():
    mode, path = sys.argv[1], sys.argv[2]
    out = sys.stdout
    if mode == 'dbfread':
        from dbfread import DBF
        t = DBF(path, char_decode_errors='surrogateescape', load=False, ignore_missing_memofile=False)
        for n, rec in enumerate(t.records if hasattr(t, 'records') else t, 1):
            for name, v in rec.items():
                if name.upper() == '_NULLFLAGS':
                    continue
                k, val = kind_value(v)
                out.write('%d\t%s\t%s\t%s\n' % (n, name.upper(), k, val))
    elif mode == 'dbf':
        import dbf
        t = dbf.Table(path)
        t.open(dbf.READ_ONLY)
        names = t.field_names
        for n, rec in enumerate(t, 1):
            for name in names:
                k, val = kind_value(rec[name])
                out.write('%d\t%s\t%s\t%s\n' % (n, name.upper(), k, val))
        t.close()
    elif mode == 'vfpnull':
        sys.path.insert(0, sys.argv[3])
        import vfpdump
        t = vfpdump.read_table(path)
        d = t['raw']
        for n in range(1, t['count'] + 1):
            rec = d[t['hlen'] + (n - 1) * t['rlen']: t['hlen'] + n * t['rlen']]
            for f in t['fields']:
                if f['type'] != '0' and vfpdump.field_value(t, f, rec, None) == 'NULL':
                    out.write('%d\t%s\tnull\t\n' % (n, f['name'].upper()))
    else:
        sys.exit('unknown mode ' + mode)

main()
