// SPDX-License-Identifier: MIT
// Pictures that pdxexport --blobs writes out of Graphic fields: each file
// is named by the picture's kind and decodes as that kind with Qt's image
// readers, the window's own.
#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageReader>
#include <QString>

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "table_writer.h"
#include "temp_dir.h"

namespace {

namespace fs = std::filesystem;
using pdx::test::TempDir;
using pdx::test::Value;

std::string quoted(const std::string& s)
{
    std::string q = "'";
    for (char c : s)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// pdxexport --blobs DIR --blobs-only FOLDER TABLE; its exit status.
int blobsOnly(const fs::path& dir, const fs::path& folder, const std::string& table)
{
    const std::string cmd = quoted(PDX_PDXEXPORT) + " --blobs " + quoted(dir.string()) + " --blobs-only "
        + quoted(folder.string()) + " " + quoted(table) + " >/dev/null 2>&1";
    const int st = std::system(cmd.c_str());
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

std::string encoded(const QImage& image, const char* format)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    EXPECT_TRUE(image.save(&buffer, format)) << format;
    return bytes.toStdString();
}

// Pictures of each kind that Qt writes, one a record: each file has the
// kind's extension and decodes as that kind, with the picture's size.
TEST(BlobPictures, DecodeAsTheKindTheirNameSays)
{
    TempDir tmp;
    QImage image(7, 5, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    const struct {
        const char* qtFormat;
        const char* extension;
    } kinds[] = {{"PNG", "png"}, {"JPG", "jpg"}, {"BMP", "bmp"}};
    std::vector<std::vector<Value>> records;
    for (const auto& k : kinds)
        records.push_back({Value::text(k.extension), Value::bytes(pdx::test::withGraphicPrefix(encoded(image, k.qtFormat)))});
    const fs::path db = tmp.path / "db", files = tmp.path / "files";
    fs::create_directories(db);
    pdx::test::writeTable(db / "Pictures.DB", {{"Kind", pdx::FieldType::Alpha, 5}, {"Picture", pdx::FieldType::Graphic, 10}},
        records);
    ASSERT_EQ(blobsOnly(files, db, "Pictures"), 0);
    int number = 1;
    for (const auto& k : kinds) {
        const fs::path f = files / "Pictures" / "Picture" / (std::string("00000") + std::to_string(number++) + "." + k.extension);
        ASSERT_TRUE(fs::exists(f)) << f;
        QImageReader reader(QString::fromStdString(f.string()));
        reader.setDecideFormatFromContent(true);
        const QString kind = QString::fromLatin1(reader.format()); // from the bytes
        const QImage read = reader.read();
        EXPECT_FALSE(read.isNull()) << f << ": " << reader.errorString().toStdString();
        EXPECT_EQ(read.size(), image.size()) << f;
        EXPECT_EQ(kind == "jpeg" ? QString("jpg") : kind, QString::fromLatin1(k.extension)) << f;
    }
}

// The pictures of the corpus's Graphic tables (written by Paradox) decode
// as the kind their files are named by.
TEST(BlobPictures, CorpusPicturesDecode)
{
    const fs::path fields = PDX_SHARED_DIR "/corpus/paradoxdriver/fields";
    if (!fs::exists(fields))
        GTEST_SKIP() << "no corpus";
    TempDir tmp;
    int pictures = 0;
    for (const std::string table : {"graphic", "graphic240"}) {
        ASSERT_EQ(blobsOnly(tmp.path, fields, table), 0) << table;
        for (const fs::directory_entry& e : fs::recursive_directory_iterator(tmp.path / table)) {
            if (e.is_directory())
                continue;
            QImageReader reader(QString::fromStdString(e.path().string()));
            reader.setDecideFormatFromContent(true);
            EXPECT_EQ(QString::fromLatin1(reader.format()), QString::fromStdString(e.path().extension().string().substr(1)));
            EXPECT_FALSE(reader.read().isNull()) << e.path() << ": " << reader.errorString().toStdString();
            ++pictures;
        }
    }
    EXPECT_GT(pictures, 0);
}

} // namespace
