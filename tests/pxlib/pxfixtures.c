// SPDX-License-Identifier: MIT
/*
 * Writes Paradox tables with known values through pxlib, an independent
 * Paradox writer, for the reader's tests:
 *
 *   pxfixtures OUTDIR
 *
 * Tables (the values are listed in test_pxlib_tables.cpp as well):
 *   TYPES5.DB, TYPES7.DB  every scalar type pxlib writes correctly, 5.x / 7.x
 *   MEMO.DB + MEMO.MB     Memo, Binary and Formatted memo values of every size
 *   JAPAN.DB              CP932 table: names in CP932, Alpha text recoded by
 *                         pxlib from UTF-8
 *   KOREA.DB              CP949 table: names in CP949, Alpha text recoded by
 *                         pxlib from UTF-8
 *   MANY.DB               3000 records over many blocks
 *   KEYED.DB              a keyed table (one key field)
 *   EMPTY.DB              no records
 *   SECRET7.DB            password-protected (7.x, 300 records over several
 *                         blocks, password "Paradox-Passwort")
 *   SECRET5.DB            password-protected (5.x, 4 records, password "x")
 *   pxlib scrambles the data blocks of a protected table but never its .MB,
 *   so the protected tables have no blob fields.
 *
 * pxlib is used as a writer only. BCD is not written (pxlib writes it
 * wrongly), and Graphic/OLE are not written (pxlib leaves out their prefix).
 */
#include <paradox.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static int failed = 0;

static void onError(pxdoc_t *p, int type, const char *msg, void *data)
{
    (void)p;
    (void)data;
    fprintf(stderr, "pxfixtures: pxlib error %d: %s\n", type, msg);
    failed = 1;
}

struct fieldDef {
    const char *name;
    char type;
    int len;
};

/* Creates a table; returns NULL on failure. versionTimesTen: 50 or 70. */
static pxdoc_t *createTable(const char *dir, const char *file, const struct fieldDef *defs, int n,
                            int versionTimesTen, int codePage, int keys)
{
    char path[4096];
    pxdoc_t *px;
    pxfield_t *f;
    int i;

    snprintf(path, sizeof path, "%s/%s", dir, file);
    px = PX_new2(onError, NULL, NULL, NULL);
    if (!px)
        return NULL;
    f = (pxfield_t *)px->malloc(px, (size_t)n * sizeof(pxfield_t), "fields");
    for (i = 0; i < n; i++) {
        f[i].px_fname = PX_strdup(px, defs[i].name);
        f[i].px_ftype = defs[i].type;
        f[i].px_flen = defs[i].len;
        f[i].px_fdc = 0;
    }
    if (PX_create_file(px, f, n, path, keys > 0 ? pxfFileTypIndexDB : pxfFileTypNonIndexDB) < 0) {
        fprintf(stderr, "pxfixtures: cannot create %s\n", path);
        PX_delete(px);
        return NULL;
    }
    if (keys > 0)
        PX_set_value(px, "numprimkeys", (float)keys);
    px->px_head->px_fileversion = versionTimesTen;
    px->px_head->px_doscodepage = codePage;
    PX_set_parameter(px, "tablename", file);
    return px;
}

static void finishTable(pxdoc_t *px)
{
    PX_close(px);
    PX_delete(px);
}

static void setNull(pxval_t *v, int type)
{
    memset(v, 0, sizeof *v);
    v->isnull = 1;
    v->type = type;
}

static void setLong(pxval_t *v, int type, long x)
{
    memset(v, 0, sizeof *v);
    v->type = type;
    v->value.lval = x;
}

static void setDouble(pxval_t *v, int type, double x)
{
    memset(v, 0, sizeof *v);
    v->type = type;
    v->value.dval = x;
}

static void setString(pxval_t *v, int type, const char *s, int len)
{
    memset(v, 0, sizeof *v);
    v->type = type;
    v->value.str.val = (char *)s;
    v->value.str.len = len;
}

/* Day number through pxlib's own calendar code. */
static long dayOf(pxdoc_t *px, int y, int m, int d)
{
    pxval_t *v = PX_make_date(px, y, m, d);
    long r = v->value.lval;
    px->free(px, v);
    return r;
}

static double stampOf(pxdoc_t *px, int y, int mo, int d, int h, int mi, int s, int ms)
{
    pxval_t *v = PX_make_timestamp(px, y, mo, d, h, mi, s);
    double r = v->value.dval + ms;
    px->free(px, v);
    return r;
}

static int insert(pxdoc_t *px, pxval_t *vals, int n)
{
    pxval_t *ptrs[32];
    int i;
    for (i = 0; i < n; i++)
        ptrs[i] = &vals[i];
    if (PX_insert_record(px, ptrs) < 0) {
        fprintf(stderr, "pxfixtures: insert failed\n");
        failed = 1;
        return -1;
    }
    return 0;
}

/* ------------------------------------------------------------------ TYPES */

static int writeTypes(const char *dir, const char *file, int version)
{
    static const struct fieldDef defs[] = {
        {"Name", pxfAlpha, 20},    {"Count", pxfShort, 2},   {"Big", pxfLong, 4},
        {"Price", pxfNumber, 8},   {"Cost", pxfCurrency, 8}, {"Flag", pxfLogical, 1},
        {"Born", pxfDate, 4},      {"At", pxfTime, 4},       {"Stamp", pxfTimestamp, 8},
        {"Id", pxfAutoInc, 4},     {"Raw", pxfBytes, 6},
    };
    const int n = 11;
    pxval_t v[11];
    pxdoc_t *px = createTable(dir, file, defs, n, version, 1252, 0);
    if (!px)
        return -1;

    /* Row 1 */
    setString(&v[0], pxfAlpha, "Hello", 5);
    setLong(&v[1], pxfShort, 1);
    setLong(&v[2], pxfLong, 256);
    setDouble(&v[3], pxfNumber, 100.5);
    setDouble(&v[4], pxfCurrency, 12.34);
    setLong(&v[5], pxfLogical, 1);
    setLong(&v[6], pxfDate, dayOf(px, 1996, 5, 4));
    setLong(&v[7], pxfTime, 49530250L); /* 13:45:30.250 */
    setDouble(&v[8], pxfTimestamp, stampOf(px, 1996, 5, 4, 13, 45, 30, 0));
    setLong(&v[9], pxfAutoInc, 1);
    setString(&v[10], pxfBytes, "\x00\x01\x02\x03\x04\x05", 6);
    insert(px, v, n);

    /* Row 2: negatives and the smallest dates; CP1252 text */
    setString(&v[0], pxfAlpha, "Gr\xfc\xdf" "e \"q\", x", 12);
    setLong(&v[1], pxfShort, -1);
    setLong(&v[2], pxfLong, -2);
    setDouble(&v[3], pxfNumber, 0.1);
    setDouble(&v[4], pxfCurrency, -12.34);
    setLong(&v[5], pxfLogical, 0);
    setLong(&v[6], pxfDate, dayOf(px, 1, 1, 1));
    setLong(&v[7], pxfTime, 0);
    setDouble(&v[8], pxfTimestamp, stampOf(px, 1, 1, 1, 0, 0, 0, 0));
    setLong(&v[9], pxfAutoInc, 2);
    setString(&v[10], pxfBytes, "\xff\xfe\xfd\xfc\xfb\xfa", 6);
    insert(px, v, n);

    /* Row 3: blank everywhere but the autoincrement */
    setNull(&v[0], pxfAlpha);
    setNull(&v[1], pxfShort);
    setNull(&v[2], pxfLong);
    setNull(&v[3], pxfNumber);
    setNull(&v[4], pxfCurrency);
    setNull(&v[5], pxfLogical);
    setNull(&v[6], pxfDate);
    setNull(&v[7], pxfTime);
    setNull(&v[8], pxfTimestamp);
    setLong(&v[9], pxfAutoInc, 3);
    setNull(&v[10], pxfBytes);
    insert(px, v, n);

    /* Row 4: largest values, full-length Alpha */
    setString(&v[0], pxfAlpha, "ABCDEFGHIJKLMNOPQRST", 20);
    setLong(&v[1], pxfShort, 32767);
    setLong(&v[2], pxfLong, 2147483647L);
    setDouble(&v[3], pxfNumber, 1e21);
    setDouble(&v[4], pxfCurrency, 1234567.5);
    setLong(&v[5], pxfLogical, 1);
    setLong(&v[6], pxfDate, dayOf(px, 9999, 12, 31));
    setLong(&v[7], pxfTime, 86399999L); /* 23:59:59.999 */
    setDouble(&v[8], pxfTimestamp, stampOf(px, 9999, 12, 31, 23, 59, 59, 999));
    setLong(&v[9], pxfAutoInc, 4);
    setString(&v[10], pxfBytes, "\x80\x00\x00\x00\x00\x01", 6);
    insert(px, v, n);

    /* Row 5: zeros, which are not blank */
    setString(&v[0], pxfAlpha, "0", 1);
    setLong(&v[1], pxfShort, 0);
    setLong(&v[2], pxfLong, 0);
    setDouble(&v[3], pxfNumber, 0.0);
    setDouble(&v[4], pxfCurrency, -3.0);
    setLong(&v[5], pxfLogical, 0);
    setLong(&v[6], pxfDate, dayOf(px, 2000, 2, 29));
    setLong(&v[7], pxfTime, 1000L);
    setDouble(&v[8], pxfTimestamp, stampOf(px, 2020, 2, 1, 1, 0, 1, 0));
    setLong(&v[9], pxfAutoInc, 5);
    setString(&v[10], pxfBytes, "\x00\x00\x00\x00\x00\x07", 6);
    insert(px, v, n);

    finishTable(px);
    return 0;
}

/* ------------------------------------------------------------------- MEMO */

/* Deterministic contents, mirrored by the test. */
static char *memoText(int len)
{
    static const char line[] = "Memo text 0123456789 abcdefghijklmnopqrstuvwxyz\r\n";
    char *s = (char *)malloc((size_t)len + 1);
    int i;
    for (i = 0; i < len; i++)
        s[i] = line[i % (int)(sizeof line - 1)];
    s[len] = 0;
    return s;
}

static char *binaryData(int len, int seed)
{
    char *s = (char *)malloc((size_t)len + 1);
    int i;
    for (i = 0; i < len; i++)
        s[i] = (char)((i * seed + 7) & 0xFF);
    return s;
}

/* Records built field by field and stored with PX_put_record:
 * PX_insert_record leaves Binary values out. */
static int writeMemo(const char *dir)
{
    static const struct fieldDef defs[] = {
        {"Id", pxfShort, 2},
        {"Note", pxfMemoBLOb, 30},   /* leader 20 */
        {"Data", pxfBLOb, 10},       /* leader 0 */
        {"Fmt", pxfFmtMemoBLOb, 20}, /* leader 10 */
    };
    /* Memo and binary lengths: blank, in the leader, suballocated (up to
     * 2048), single-blob blocks (above 2048, several 4 KiB units). */
    static const int memoLen[] = {0, 10, 20, 21, 100, 555, 2048, 2049, 9626, 5000};
    static const int dataLen[] = {0, 1, 16, 300, 2048, 3000, 0, 2049, 10000, 17};
    static const char *fmt[] = {NULL, "short", "formatted memo text", NULL, NULL, NULL, NULL, NULL, NULL, "x"};
    const int rows = 10;
    char path[4096];
    char rec[62];
    int r;
    pxdoc_t *px = createTable(dir, "MEMO.DB", defs, 4, 70, 1252, 0);
    if (!px)
        return -1;
    snprintf(path, sizeof path, "%s/MEMO.MB", dir);
    if (PX_set_blob_file(px, path) < 0) {
        fprintf(stderr, "pxfixtures: cannot create %s\n", path);
        finishTable(px);
        return -1;
    }
    for (r = 0; r < rows; r++) {
        char *m = memoText(memoLen[r]);
        char *b = binaryData(dataLen[r], r + 3);
        memset(rec, 0, sizeof rec);
        PX_put_data_short(px, rec, 2, (short)(r + 1));
        if (memoLen[r] > 0 && PX_put_data_blob(px, rec + 2, 30, m, memoLen[r]) < 0)
            failed = 1;
        if (dataLen[r] > 0 && PX_put_data_blob(px, rec + 32, 10, b, dataLen[r]) < 0)
            failed = 1;
        if (fmt[r] && PX_put_data_blob(px, rec + 42, 20, (char *)fmt[r], (int)strlen(fmt[r])) < 0)
            failed = 1;
        if (PX_put_record(px, rec) < 0)
            failed = 1;
        free(m);
        free(b);
    }
    finishTable(px);
    return failed ? -1 : 0;
}

/* --------------------------------------------------------- JAPAN, KOREA */

/* A table (of file format version `versionTimesTen`) of two Alpha fields
 * and a Short: `rows` rows of first[r], second[r]
 * (blank where "") and r + 1. The texts are UTF-8; pxlib recodes them to
 * `encoding`, the table's code page. */
static int writeTwoTexts(const char *dir, const char *file, const struct fieldDef *defs, int versionTimesTen,
                         int codePage, const char *encoding, const char *const *first, const char *const *second, int rows)
{
    pxval_t v[3];
    int r;
    pxdoc_t *px = createTable(dir, file, defs, 3, versionTimesTen, codePage, 0);
    if (!px)
        return -1;
    PX_set_parameter(px, "inputencoding", "UTF-8");
    PX_set_parameter(px, "targetencoding", encoding);
    for (r = 0; r < rows; r++) {
        setString(&v[0], pxfAlpha, first[r], (int)strlen(first[r]));
        if (second[r][0])
            setString(&v[1], pxfAlpha, second[r], (int)strlen(second[r]));
        else
            setNull(&v[1], pxfAlpha);
        setLong(&v[2], pxfShort, r + 1);
        insert(px, v, 3);
    }
    finishTable(px);
    return 0;
}

static int writeJapan(const char *dir)
{
    /* Field names are stored as given: CP932 bytes of 名前 and 読み. */
    static const struct fieldDef defs[] = {
        {"\x96\xbc\x91\x4f", pxfAlpha, 30},
        {"\x93\xc7\x82\xdd", pxfAlpha, 20},
        {"No", pxfShort, 2},
    };
    /* pxlib crashes on input longer than the field even when the recoded
     * text would fit, hence the sizes. */
    static const char *names[] = {"表示", "ソフト", "①～＼", "纊ⅰ￢", "ﾊﾟﾗﾄﾞｯｸｽ"};
    static const char *kana[] = {"ひょうじ", "そふと", "", "abc", "ぱらどっくす"};
    return writeTwoTexts(dir, "JAPAN.DB", defs, 50, 932, "CP932", names, kana, 5);
}

static int writeKorea(const char *dir)
{
    /* Field names are stored as given: CP949 bytes of 이름 and 주소. */
    static const struct fieldDef defs[] = {
        {"\xc0\xcc\xb8\xa7", pxfAlpha, 30},
        {"\xc1\xd6\xbc\xd2", pxfAlpha, 40},
        {"No", pxfShort, 2},
    };
    /* 똠 and 햏 exist only in CP949's extension of EUC-KR. */
    static const char *names[] = {"케이아이에스", "홍길동", "똠방각하", "Kim 햏"};
    static const char *places[] = {"서울특별시 중구", "", "부산 (Busan)", "제주도"};
    return writeTwoTexts(dir, "KOREA.DB", defs, 70, 949, "CP949", names, places, 4);
}

/* ------------------------------------------------------------ MANY, KEYED */

static int writeMany(const char *dir)
{
    static const struct fieldDef defs[] = {
        {"Id", pxfLong, 4},
        {"Name", pxfAlpha, 16},
        {"Amount", pxfNumber, 8},
    };
    pxval_t v[3];
    char name[32];
    int i;
    pxdoc_t *px = createTable(dir, "MANY.DB", defs, 3, 70, 1252, 0);
    if (!px)
        return -1;
    for (i = 0; i < 3000; i++) {
        snprintf(name, sizeof name, "row%04d", i);
        setLong(&v[0], pxfLong, i + 1);
        setString(&v[1], pxfAlpha, name, (int)strlen(name));
        setDouble(&v[2], pxfNumber, i * 0.25);
        insert(px, v, 3);
    }
    finishTable(px);
    return 0;
}

static int writeKeyed(const char *dir)
{
    static const struct fieldDef defs[] = {
        {"Code", pxfAlpha, 6},
        {"Qty", pxfShort, 2},
    };
    static const char *codes[] = {"AA01", "AB02", "BX10", "ZZ99"};
    pxval_t v[2];
    int i;
    pxdoc_t *px = createTable(dir, "KEYED.DB", defs, 2, 70, 1252, 1);
    if (!px)
        return -1;
    for (i = 0; i < 4; i++) {
        setString(&v[0], pxfAlpha, codes[i], (int)strlen(codes[i]));
        setLong(&v[1], pxfShort, (i + 1) * 10);
        insert(px, v, 2);
    }
    finishTable(px);
    return 0;
}

static int writeEmpty(const char *dir)
{
    static const struct fieldDef defs[] = {{"Only", pxfAlpha, 8}};
    pxdoc_t *px = createTable(dir, "EMPTY.DB", defs, 1, 70, 1252, 0);
    if (!px)
        return -1;
    finishTable(px);
    return 0;
}

/* ----------------------------------------------------------------- SECRET */

/* Rows "row0000", "row0001" ... as in MANY.DB, in a protected table. The
 * password is set before the first record, so every block is scrambled. */
static int writeSecret(const char *dir, const char *file, int version, const char *password, int rows)
{
    static const struct fieldDef defs[] = {
        {"Id", pxfLong, 4},
        {"Name", pxfAlpha, 16},
        {"Amount", pxfNumber, 8},
    };
    pxval_t v[3];
    char name[32];
    int i;
    pxdoc_t *px = createTable(dir, file, defs, 3, version, 1252, 0);
    if (!px)
        return -1;
    if (PX_set_parameter(px, "password", password) < 0) {
        fprintf(stderr, "pxfixtures: cannot set the password of %s\n", file);
        finishTable(px);
        return -1;
    }
    for (i = 0; i < rows; i++) {
        snprintf(name, sizeof name, "row%04d", i);
        setLong(&v[0], pxfLong, i + 1);
        setString(&v[1], pxfAlpha, name, (int)strlen(name));
        setDouble(&v[2], pxfNumber, i * 0.25);
        insert(px, v, 3);
    }
    finishTable(px);
    return 0;
}

int main(int argc, char **argv)
{
    const char *dir;
    if (argc != 2) {
        fprintf(stderr, "usage: pxfixtures OUTDIR\n");
        return 2;
    }
    dir = argv[1];
    PX_boot();
    if (writeTypes(dir, "TYPES5.DB", 50) < 0 || writeTypes(dir, "TYPES7.DB", 70) < 0 || writeMemo(dir) < 0 ||
        writeJapan(dir) < 0 || writeKorea(dir) < 0 || writeMany(dir) < 0 || writeKeyed(dir) < 0 || writeEmpty(dir) < 0 ||
        writeSecret(dir, "SECRET7.DB", 70, "Paradox-Passwort", 300) < 0 || writeSecret(dir, "SECRET5.DB", 50, "x", 4) < 0)
        failed = 1;
    PX_shutdown();
    return failed ? 1 : 0;
}
