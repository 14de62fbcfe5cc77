// SPDX-License-Identifier: MIT
// The cell viewer: what it shows for each kind of value, copy, save.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <thread>

#include <QBuffer>
#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QTableView>
#include <QTest>

#include "cellviewer.h"
#include "gui_support.h"
#include "same_text.h"
#include "table_writer.h"
#include "valuepanes.h"

namespace guitest {
namespace {

using pdx::FieldType;
using pdx::test::Value;

// A small picture with a different colour in every pixel, so that a
// decoder that mixes up rows, columns or channels is caught.
QImage testPicture()
{
    QImage img(7, 5, QImage::Format_RGB32);
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            img.setPixel(x, y, qRgb(30 * x, 50 * y, 255 - 20 * x - 10 * y));
    return img;
}

QByteArray bmpBytes(const QImage& img)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    img.save(&buffer, "BMP");
    return bytes;
}

std::string allBytes()
{
    std::string b;
    for (int i = 0; i < 256; ++i)
        b += char(i);
    return b;
}

// A dump line of fewer than 16 bytes: the characters start in the column
// where they start in a full line.
QString dumpLine(const char* hex, const char* chars)
{
    return QString::fromLatin1(hex).leftJustified(60, QLatin1Char(' ')) + QString::fromLatin1(chars);
}

class Viewer : public WindowTest {
protected:
    // One table "Kinds": row 0 holds a value of each kind, row 1 blanks.
    void SetUp() override
    {
        WindowTest::SetUp();
        const fs::path dir = tmp() / "db";
        fs::create_directories(dir);
        const QByteArray bmp = bmpBytes(testPicture());
        bmp_ = bmp.toStdString();
        pdx::test::TableOptions o;
        o.codePage = 932;
        pdx::test::writeTable(
            dir / "Kinds.DB",
            {{"Memo", FieldType::Memo, 20},
             {"Formatted", FieldType::FormattedMemo, 20},
             {"Picture", FieldType::Graphic, 10},
             {"Binary", FieldType::Binary, 10},
             {"Ole", FieldType::OLE, 10},
             {"Bytes", FieldType::Bytes, 4},
             {"Alpha", FieldType::Alpha, 20},
             {"Number", FieldType::Number},
             {"NotAPicture", FieldType::Graphic, 10}},
            {{Value::text(pdx::test::toCp932("一行目\r\nsecond\nthird\rfourth")),
              Value::text(pdx::test::formattedMemo("styled\r\ntext")), Value::bytes(pdx::test::withGraphicPrefix(bmp_)),
              Value::bytes(allBytes()), Value::bytes(pdx::test::withOlePrefix("OLE!")), Value::bytes("\x01\x02\x03\x04"),
              Value::text(pdx::test::toCp932("日本語")), Value::number(-2.5),
              Value::bytes(pdx::test::withGraphicPrefix("not a picture"))},
             std::vector<Value>(9)},
            o);
        openFolder(dir);
        ASSERT_EQ(form->DataSource1->rowCount(), 2);
    }
    void TearDown() override
    {
        for (CellViewer* v : form->findChildren<CellViewer*>())
            delete v;
        WindowTest::TearDown();
    }
    // Opens the viewer of a cell with a double click on it.
    CellViewer* viewCell(int row, int column)
    {
        QTableView* grid = form->DBGrid1;
        const QModelIndex index = form->DataSource1->index(row, column);
        grid->scrollTo(index);
        const QPoint at = grid->visualRect(index).center();
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, at);
        QTest::mouseDClick(grid->viewport(), Qt::LeftButton, {}, at);
        const auto viewers = form->findChildren<CellViewer*>();
        return viewers.isEmpty() ? nullptr : viewers.last();
    }
    QString hexLine(CellViewer* v, int line) const { return v->hexPane()->lineText(line); }

    std::string bmp_;
};

TEST_F(Viewer, ShowsEachKindOfValue)
{
    struct Case {
        int column;
        CellViewer::Kind kind;
        QString text; // Kind::Text
    };
    const std::vector<Case> texts = {
        {0, CellViewer::Kind::Text, QStringLiteral("一行目\nsecond\nthird\nfourth")},
        {1, CellViewer::Kind::Text, QStringLiteral("styled\ntext")},
        {6, CellViewer::Kind::Text, QStringLiteral("日本語")},
        {7, CellViewer::Kind::Text, QStringLiteral("-2.5")},
    };
    for (const Case& c : texts) {
        CellViewer* v = viewCell(0, c.column);
        ASSERT_NE(v, nullptr) << "column " << c.column;
        EXPECT_TRUE(v->isVisible());
        EXPECT_EQ(v->value().kind, c.kind) << "column " << c.column;
        EXPECT_EQ(v->textPane()->text(), c.text) << "column " << c.column;
        EXPECT_EQ(v->textPane()->lineCount(), c.text.count(QLatin1Char('\n')) + 1);
        delete v;
    }

    // The memo's lines as drawn.
    CellViewer* memo = viewCell(0, 0);
    ASSERT_NE(memo, nullptr);
    EXPECT_EQ(memo->textPane()->lineText(0), QStringLiteral("一行目"));
    EXPECT_EQ(memo->textPane()->lineText(3), QStringLiteral("fourth"));
    EXPECT_EQ(memo->windowTitle(), QStringLiteral("Memo (1 行目)"));
    delete memo;

    // The picture, decoded from the stored BMP, pixel for pixel.
    CellViewer* pic = viewCell(0, 2);
    ASSERT_NE(pic, nullptr);
    ASSERT_EQ(pic->value().kind, CellViewer::Kind::Picture);
    EXPECT_EQ(pic->value().image.convertToFormat(QImage::Format_RGB32), testPicture());
    EXPECT_EQ(pic->value().imageFormat, QByteArray("bmp"));
    EXPECT_EQ(pic->picture()->pixmap().size(), QSize(7, 5));
    EXPECT_TRUE(pic->info()->text().contains(QStringLiteral("7 × 5")));
    delete pic;

    // Binary values as a hex dump with offsets; the OLE value without its
    // prefix; a Graphic value that is no picture in hex too.
    CellViewer* bin = viewCell(0, 3);
    ASSERT_NE(bin, nullptr);
    ASSERT_EQ(bin->value().kind, CellViewer::Kind::Hex);
    EXPECT_EQ(bin->hexPane()->lineCount(), 16);
    EXPECT_EQ(hexLine(bin, 0),
              QStringLiteral("00000000  00 01 02 03 04 05 06 07  08 09 0A 0B 0C 0D 0E 0F  ................"));
    EXPECT_EQ(hexLine(bin, 4),
              QStringLiteral("00000040  40 41 42 43 44 45 46 47  48 49 4A 4B 4C 4D 4E 4F  @ABCDEFGHIJKLMNO"));
    EXPECT_EQ(hexLine(bin, 15).left(10), QStringLiteral("000000F0  "));
    delete bin;

    struct HexCase {
        int column;
        QString line0;
    };
    const std::vector<HexCase> hexes = {
        {4, dumpLine("00000000  4F 4C 45 21", "OLE!")},
        {5, dumpLine("00000000  01 02 03 04", "....")},
        {8, dumpLine("00000000  6E 6F 74 20 61 20 70 69  63 74 75 72 65", "not a picture")},
    };
    for (const HexCase& c : hexes) {
        CellViewer* v = viewCell(0, c.column);
        ASSERT_NE(v, nullptr);
        EXPECT_EQ(v->value().kind, CellViewer::Kind::Hex) << "column " << c.column;
        EXPECT_EQ(hexLine(v, 0), c.line0) << "column " << c.column;
        EXPECT_EQ(hexLine(v, 1), QString());
        delete v;
    }

    // Blank values: nothing to copy or save.
    for (int c = 0; c < form->DataSource1->columnCount(); ++c) {
        CellViewer* v = viewCell(1, c);
        ASSERT_NE(v, nullptr);
        EXPECT_EQ(v->value().kind, CellViewer::Kind::Blank) << "column " << c;
        EXPECT_FALSE(v->CopyButton->isEnabled());
        EXPECT_FALSE(v->SaveButton->isEnabled());
        delete v;
    }
    EXPECT_TRUE(takeMessages().empty());
}

TEST_F(Viewer, EnterOpensTheCurrentCell)
{
    QTableView* grid = form->DBGrid1;
    grid->setFocus();
    grid->setCurrentIndex(form->DataSource1->index(0, 6));
    QTest::keyClick(grid, Qt::Key_Return);
    const auto viewers = form->findChildren<CellViewer*>();
    ASSERT_EQ(viewers.size(), 1);
    EXPECT_EQ(viewers[0]->textPane()->text(), QStringLiteral("日本語"));
    EXPECT_EQ(viewers[0]->CopyButton->text(), QStringLiteral("コピー"));
    EXPECT_EQ(viewers[0]->SaveButton->text(), QStringLiteral("名前を付けて保存…"));
}

TEST_F(Viewer, CopyPutsTheValueOnTheClipboard)
{
    QClipboard* clip = QGuiApplication::clipboard();
    CellViewer* memo = viewCell(0, 0);
    ASSERT_NE(memo, nullptr);
    QTest::mouseClick(memo->CopyButton, Qt::LeftButton);
    EXPECT_EQ(clip->text(), QStringLiteral("一行目\nsecond\nthird\nfourth"));

    CellViewer* pic = viewCell(0, 2);
    ASSERT_NE(pic, nullptr);
    pic->copy();
    EXPECT_EQ(clip->image().convertToFormat(QImage::Format_RGB32), testPicture());

    CellViewer* ole = viewCell(0, 4);
    ASSERT_NE(ole, nullptr);
    ole->copy();
    EXPECT_EQ(clip->text(), dumpLine("00000000  4F 4C 45 21", "OLE!") + QLatin1Char('\n'));
}

TEST_F(Viewer, SaveWritesTheStoredBytesAndAsksBeforeReplacingAFile)
{
    CellViewer* pic = viewCell(0, 2);
    ASSERT_NE(pic, nullptr);
    const fs::path target = tmp() / "picture.bmp";
    dialogs.saveAnswers.push_back(qpath(target));
    QTest::mouseClick(pic->SaveButton, Qt::LeftButton);
    ASSERT_EQ(dialogs.saveRequests.size(), 1u);
    EXPECT_EQ(dialogs.saveRequests[0].fileName, QStringLiteral("Picture_1.bmp"));
    EXPECT_EQ(dialogs.saveRequests[0].defaultExt, QStringLiteral(".bmp"));
    EXPECT_TRUE(pdx::test::sameBytes(bmp_, readFile(target)));
    EXPECT_TRUE(takeMessages().empty());

    // An existing file: kept on "いいえ", replaced on "はい".
    const fs::path other = tmp() / "memo.txt";
    writeFile(other, "keep me");
    CellViewer* memo = viewCell(0, 0);
    ASSERT_NE(memo, nullptr);
    dialogs.saveAnswers.push_back(qpath(other));
    dialogs.messageAnswers.push_back(platform::mrNo);
    memo->save();
    EXPECT_EQ(readFile(other), "keep me");
    auto shown = takeMessages();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].request.text, TForm1::kOverwriteQuestion);

    dialogs.saveAnswers.push_back(qpath(other));
    dialogs.messageAnswers.push_back(platform::mrYes);
    memo->save();
    // The memo as stored: CP932 bytes with their own line breaks.
    EXPECT_EQ(readFile(other), pdx::test::toCp932("一行目\r\nsecond\nthird\rfourth"));
    EXPECT_EQ(takeMessages().size(), 1u);
    // No file of the saves is left beside them.
    for (const auto& e : fs::directory_iterator(tmp()))
        EXPECT_TRUE(e.path().filename() == "db" || e.path() == target || e.path() == other) << e.path();

    // A folder that cannot be written: the failure names the file.
    const fs::path missing = tmp() / "no such folder" / "x.txt";
    dialogs.saveAnswers.push_back(qpath(missing));
    memo->save();
    shown = takeMessages();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_TRUE(shown[0].request.text.startsWith(TForm1::kExportFailed));
    EXPECT_TRUE(shown[0].request.text.contains(qpath(missing)));
}

// The save goes through the checked output target: never over a file of
// the table (under any name), nor under a Paradox file's name in its
// folder, even when the user agrees to replace; a replaced file keeps its
// permissions; a link is replaced as a name; a FIFO is written into.
TEST_F(Viewer, SaveNeverWritesOverTheTableAndKeepsWhatItReplaces)
{
    const fs::path db = tmp() / "db";
    const std::string table = readFile(db / "Kinds.DB");
    fs::create_hard_link(db / "Kinds.DB", tmp() / "alias.txt");
    CellViewer* memo = viewCell(0, 0);
    ASSERT_NE(memo, nullptr);
    const std::string memoBytes = pdx::test::toCp932("一行目\r\nsecond\nthird\rfourth");

    struct Refused {
        fs::path file;
        const char* why;
    };
    const Refused refused[] = {
        {db / "Kinds.DB", "a file of the table"},
        {db / "Kinds.MB", "a file of the table"},
        {tmp() / "alias.txt", "a file of the table"},
        {db / "Other.MB", "Paradox file's"},
    };
    for (const Refused& r : refused) {
        SCOPED_TRACE(r.file.string());
        const bool existed = fs::exists(r.file);
        dialogs.saveAnswers.push_back(qpath(r.file));
        if (existed)
            dialogs.messageAnswers.push_back(platform::mrYes);
        memo->save();
        const auto shown = takeMessages();
        ASSERT_EQ(shown.size(), existed ? 2u : 1u);
        const QString text = shown.back().request.text;
        EXPECT_TRUE(text.startsWith(TForm1::kExportFailed)) << text.toStdString();
        EXPECT_TRUE(text.contains(QString::fromUtf8(r.why))) << text.toStdString();
    }
    EXPECT_EQ(readFile(db / "Kinds.DB"), table);
    EXPECT_FALSE(fs::exists(db / "Other.MB"));

    // A private file stays private; the file a link leads to stays as it is.
    const fs::path secret = tmp() / "secret.txt", aim = tmp() / "aim.txt", link = tmp() / "link.txt";
    writeFile(secret, "old");
    fs::permissions(secret, fs::perms::owner_read | fs::perms::owner_write);
    writeFile(aim, "aim");
    fs::create_symlink(aim, link);
    for (const fs::path& f : {secret, link}) {
        dialogs.saveAnswers.push_back(qpath(f));
        dialogs.messageAnswers.push_back(platform::mrYes);
        memo->save();
        EXPECT_EQ(takeMessages().size(), 1u); // the question only
        EXPECT_EQ(readFile(f), memoBytes);
    }
    EXPECT_EQ(fs::status(secret).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_FALSE(fs::is_symlink(link));
    EXPECT_EQ(readFile(aim), "aim");

    // A FIFO takes the bytes and stays a FIFO.
    const fs::path fifo = tmp() / "fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::string got;
    std::thread reader([&] {
        const int fd = ::open(fifo.c_str(), O_RDONLY | O_CLOEXEC);
        char buf[4096];
        for (ssize_t n; fd >= 0 && (n = ::read(fd, buf, sizeof buf)) > 0;)
            got.append(buf, static_cast<std::size_t>(n));
        if (fd >= 0)
            ::close(fd);
    });
    dialogs.saveAnswers.push_back(qpath(fifo));
    dialogs.messageAnswers.push_back(platform::mrYes);
    memo->save();
    if (const int w = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC); w >= 0)
        ::close(w); // a reader still waiting (the save failed) is let go
    reader.join();
    EXPECT_EQ(takeMessages().size(), 1u);
    EXPECT_EQ(got, memoBytes);
    EXPECT_TRUE(fs::is_fifo(fifo));
}

TEST_F(Viewer, AMemoWhoseBlobFileIsMissingShowsThePartTheRecordHolds)
{
    const fs::path dir = tmp() / "nomb";
    fs::create_directories(dir);
    pdx::test::TableOptions o;
    o.writeMb = false; // the memo needs the .MB, which is missing
    pdx::test::writeTable(dir / "NoMb.DB", {{"Memo", FieldType::Memo, 11}}, {{Value::text(std::string(300, 'm'))}}, o);
    openFolder(dir);
    // Showing the damaged table warned about it; the grid reads what can be read.
    const auto warned = takeMessages();
    ASSERT_EQ(warned.size(), 1u);
    EXPECT_TRUE(warned[0].request.text.contains(QStringLiteral("NoMb"))) << warned[0].request.text.toStdString();
    CellViewer* v = viewCell(0, 0);
    ASSERT_NE(v, nullptr);
    EXPECT_TRUE(v->textPane()->text().startsWith(QStringLiteral("m")));
    EXPECT_LT(v->textPane()->text().size(), 300);
    EXPECT_TRUE(takeMessages().empty());
}

TEST_F(Viewer, ALongLineWrapsToThePaneAndFollowsItsWidth)
{
    // 3 MB of text without a line break, words of varying length.
    std::string text;
    for (int i = 0; text.size() < 3'000'000; ++i)
        text += std::string(1 + i % 11, char('a' + i % 26)) + ' ';
    const fs::path dir = tmp() / "long";
    fs::create_directories(dir);
    pdx::test::writeTable(dir / "Long.DB", {{"Memo", FieldType::Memo, 11}}, {{Value::text(text)}});
    openFolder(dir);
    CellViewer* v = viewCell(0, 0);
    ASSERT_NE(v, nullptr);
    TextPane* pane = v->textPane();
    ASSERT_EQ(pane->text().size(), qsizetype(text.size()));
    const int lines = pane->lineCount();
    EXPECT_GT(lines, 1000);
    // Every line ends at a word's end and fits the pane; together they are the text.
    const QFontMetrics fm(pane->font());
    qsizetype total = 0;
    for (int i = 0; i < lines; i += 97) {
        const QString line = pane->lineText(i);
        EXPECT_LE(fm.horizontalAdvance(line), pane->viewport()->width()) << i;
        if (i + 1 < lines) {
            EXPECT_TRUE(line.endsWith(QLatin1Char(' '))) << i;
        }
    }
    for (int i = 0; i < lines; ++i)
        total += pane->lineText(i).size();
    EXPECT_EQ(total, qsizetype(text.size()));

    // Narrower: more lines.
    v->resize(v->width() / 2, v->height());
    QTest::qWait(150);
    EXPECT_GT(pane->lineCount(), lines * 3 / 2);

    // Selection and copy of a part.
    pane->select(0, 4);
    EXPECT_EQ(pane->selectedText(), QStringLiteral("a bb"));
}

} // namespace
} // namespace guitest
