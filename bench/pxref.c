// SPDX-License-Identifier: MIT
/*
 * Reference converter for the benchmark: reads a Paradox table with
 * Debian's pxlib, record by record, and writes CSV in the project's layout
 * as far as pxlib allows (it cannot open real .MB files, so the benchmark
 * hands it tables without memo fields). Built only for the benchmark.
 *
 *   pxref TABLE.DB OUTPUT.csv
 */
#include <paradox.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static void put_quoted(FILE* out, const char* s, int len)
{
    fputc('"', out);
    for (int i = 0; i < len && s[i]; ++i) {
        if (s[i] == '"')
            fputc('"', out);
        fputc(s[i], out);
    }
    fputc('"', out);
}

/* Shortest %g form that reads back to the same double. */
static void put_double(FILE* out, double v)
{
    char buf[40];
    for (int prec = 1; prec <= 17; ++prec) {
        snprintf(buf, sizeof buf, "%.*g", prec, v);
        if (strtod(buf, NULL) == v)
            break;
    }
    fputs(buf, out);
}

static void put_date(FILE* out, long days)
{
    int y, m, d;
    PX_SdnToGregorian(days + 1721425, &y, &m, &d);
    fprintf(out, "%04d-%02d-%02d", y, m, d);
}

static void put_time(FILE* out, long ms)
{
    fprintf(out, "%02ld:%02ld:%02ld", ms / 3600000, (ms / 60000) % 60, (ms / 1000) % 60);
    if (ms % 1000)
        fprintf(out, ".%03ld", ms % 1000);
}

int main(int argc, char** argv)
{
    if (argc != 3) {
        fprintf(stderr, "usage: pxref TABLE.DB OUTPUT.csv\n");
        return 2;
    }
    FILE* in = fopen(argv[1], "rb");
    if (!in) {
        perror(argv[1]);
        return 1;
    }
    FILE* out = fopen(argv[2], "wb");
    if (!out) {
        perror(argv[2]);
        return 1;
    }
    static char obuf[1 << 20];
    setvbuf(out, obuf, _IOFBF, sizeof obuf);

    PX_boot();
    pxdoc_t* doc = PX_new();
    if (PX_open_fp(doc, in) < 0) {
        fprintf(stderr, "%s: pxlib cannot open the table\n", argv[1]);
        return 1;
    }
    PX_set_targetencoding(doc, "UTF-8");
    const int nf = PX_get_num_fields(doc);
    const int nr = PX_get_num_records(doc);
    pxfield_t* fields = PX_get_fields(doc);

    fputs("\xEF\xBB\xBF", out);
    for (int f = 0; f < nf; ++f) {
        if (f)
            fputc(',', out);
        put_quoted(out, fields[f].px_fname, (int)strlen(fields[f].px_fname));
    }
    fputs("\r\n", out);

    for (int r = 0; r < nr; ++r) {
        pxval_t** vals = PX_retrieve_record(doc, r);
        if (!vals) {
            fprintf(stderr, "%s: pxlib cannot read record %d\n", argv[1], r);
            return 1;
        }
        for (int f = 0; f < nf; ++f) {
            if (f)
                fputc(',', out);
            pxval_t* v = vals[f];
            if (!v->isnull) {
                switch (fields[f].px_ftype) {
                case pxfAlpha:
                case pxfMemoBLOb:
                case pxfFmtMemoBLOb:
                    put_quoted(out, v->value.str.val, v->value.str.len);
                    break;
                case pxfShort:
                case pxfLong:
                case pxfAutoInc:
                    fprintf(out, "%ld", v->value.lval);
                    break;
                case pxfNumber:
                case pxfCurrency:
                    put_double(out, v->value.dval);
                    break;
                case pxfLogical:
                    fputs(v->value.lval ? "TRUE" : "FALSE", out);
                    break;
                case pxfDate:
                    put_date(out, v->value.lval);
                    break;
                case pxfTime:
                    put_time(out, v->value.lval);
                    break;
                case pxfTimestamp: {
                    double ms = v->value.dval;
                    long days = (long)(ms / 86400000.0);
                    put_date(out, days);
                    fputc(' ', out);
                    put_time(out, (long)(ms - (double)days * 86400000.0));
                    break;
                }
                case pxfBCD:
                    fputs(v->value.str.val, out);
                    break;
                default: /* bytes and blobs: hexadecimal */
                    fputc('"', out);
                    for (int i = 0; i < v->value.str.len; ++i)
                        fprintf(out, "%02X", (unsigned char)v->value.str.val[i]);
                    fputc('"', out);
                    break;
                }
            }
            if (!v->isnull && v->value.str.val &&
                (v->type == pxfAlpha || v->type == pxfBCD || v->type == pxfBytes))
                doc->free(doc, v->value.str.val);
            doc->free(doc, v);
        }
        doc->free(doc, vals);
        fputs("\r\n", out);
    }
    PX_close(doc);
    PX_delete(doc);
    fclose(in);
    return fclose(out) == 0 ? 0 : 1;
}
