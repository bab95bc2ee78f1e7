#!/usr/bin/python3
"""Tables of another writer in a given code page, and how an independent reader sees them.

usage: code_page_table.py write TABLE.dbf CODEPAGE WORD   (python3-dbf: name C(20), notes M,
                                                          one row: WORD, WORD + " memo")
       code_page_table.py read TABLE.dbf                  (dbfread, in the table's own code
                                                          page: name<TAB>notes per row, UTF-8)
"""
import sys

if sys.argv[1] == 'write':
    import dbf
    path, codepage, word = sys.argv[2], sys.argv[3], sys.argv[4]
    t = dbf.Table(path, 'name C(20); notes M', codepage=codepage, dbf_type='vfp')
    t.open(dbf.READ_WRITE)
    t.append((word, word + ' memo'))
    t.close()
else:
    import dbfread
    for row in dbfread.DBF(sys.argv[2]):
        print('%s\t%s' % (row['NAME'].rstrip(' '), row['NOTES']))
