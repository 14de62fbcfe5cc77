// SPDX-License-Identifier: MIT
// Damaged tables in the window, and the window's Japanese words for every
// error and damage the engine reports.
#include <QCoreApplication>

#include <cerrno>
#include <set>
#include <system_error>

#include "gui_support.h"
#include "messages.h"
#include "table_writer.h"

namespace guitest {
namespace {

using platform::TMsgDlgType;
using pdx::test::Value;

// CUT.DB: 40 records, 5 a block; the file ends inside the header of the
// last block, so records 36 to 40 are lost.
void writeCutTable(const fs::path& dir)
{
    // Five records a block spreads the 40 records over eight blocks, so the last block in the
    // chain holds exactly records 36 to 40.
    pdx::test::TableOptions o;
    o.recordsPerBlock = 5;
    std::vector<std::vector<Value>> recs;
    for (int i = 1; i <= 40; ++i)
        recs.push_back({Value::integer(i), Value::text("n" + std::to_string(i))});
    const auto l = pdx::test::writeTable(dir / "Cut.DB", {{"Id", pdx::FieldType::Long}, {"Name", pdx::FieldType::Alpha, 8}},
                                         recs, o);
    // Cutting the file three bytes past the start of the last block leaves that block's header
    // incomplete, so only the 35 records in the blocks before it can be read.
    pdx::test::truncateFile(l.dbPath, l.blockOffset(l.chain.back()) + 3);
}

// The warning names the first lost record (36) and the count lost (5), which is 40 from the header
// minus the 35 readable records.
const QString kCutWarning = QStringLiteral(
    "表「Cut」は壊れています．ファイルが途中で切れています（36 件目以降が読めません）．\r\n"
    "5 件のレコードが読めません．\r\n読めるレコードは「CSV で保存」で保存できます．");

// Each test gets a db folder holding the damaged Cut and a healthy three-record People, plus an
// empty out folder for exports.
class Salvage : public WindowTest {
protected:
    void SetUp() override
    {
        WindowTest::SetUp();
        db_ = tmp() / "db";
        out_ = tmp() / "out";
        fs::create_directories(db_);
        fs::create_directories(out_);
        writeCutTable(db_);
        writeSimpleTable(db_, "People", 3);
    }
    fs::path db_, out_;
};

TEST_F(Salvage, ADamagedTableShowsItsReadableRecordsAndWarnsOncePerOpening)
{
    openFolder(db_); // shows Cut, the first table
    // Opening the folder shows exactly one box, a warning about Cut; the healthy People adds none.
    auto shown = takeMessages();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].request.type, TMsgDlgType::mtWarning);
    EXPECT_EQ(shown[0].request.title, QStringLiteral("警告"));
    EXPECT_EQ(shown[0].request.text, kCutWarning);
    // The status panel and the grid both count only the readable records, not the header's 40.
    EXPECT_EQ(panel(1), QStringLiteral("   レコード数 : 35"));
    EXPECT_EQ(form->DataSource1->rowCount(), 35);

    // Switching to People and back to Cut shows no second warning; only opening the folder again
    // warns again, once.
    clickItem(1);
    clickItem(0);
    EXPECT_TRUE(takeMessages().empty());
    openFolder(db_);
    EXPECT_EQ(takeMessages().size(), 1u);
}

TEST_F(Salvage, AFailedExportOffersTheReadableRecords)
{
    openFolder(db_);
    takeMessages();
    // On export the reason uses the header's count (40) as well as the first lost record (36),
    // unlike the opening warning.
    const QString reason = QStringLiteral("表「Cut」のファイルが途中で切れています（管理情報のレコード数 40 件のうち，36 件目以降が読めません）．");
    struct Case {
        bool fileThere;
        int answer;
    };
    // Three cases: no old file and No to salvage; an old file and No; an old file and Yes.
    for (const Case& c : {Case{false, platform::mrNo}, Case{true, platform::mrNo}, Case{true, platform::mrYes}}) {
        SCOPED_TRACE(std::to_string(c.fileThere) + " " + std::to_string(c.answer));
        fs::remove_all(out_);
        fs::create_directories(out_);
        const fs::path file = out_ / "cut.csv";
        if (c.fileThere)
            writeFile(file, "old");
        dialogs.saveAnswers.push_back(qpath(file));
        // Answers are used in the order the boxes appear: OK to the failure box, then the case's
        // answer to the salvage question.
        dialogs.messageAnswers = {platform::mrOk, c.answer}; // the failure box, then the question
        // With an old file present, the overwrite question comes first, so its Yes goes to the
        // front of the answers.
        if (c.fileThere)
            dialogs.messageAnswers.push_front(platform::mrYes); // overwrite
        form->CSV1->trigger();
        auto shown = takeMessages();
        // Drop the overwrite question so that indices 0 and 1 are the failure box and the salvage
        // question in every case.
        if (c.fileThere)
            shown.erase(shown.begin());
        // A Yes adds a third box, the information that reports how many records were saved.
        ASSERT_EQ(shown.size(), c.answer == platform::mrYes ? 3u : 2u);
        EXPECT_EQ(shown[0].request.type, TMsgDlgType::mtWarning);
        EXPECT_EQ(shown[0].request.title, QStringLiteral("警告"));
        EXPECT_EQ(shown[0].request.buttonTexts, QStringList{"OK"});
        EXPECT_EQ(shown[0].request.text, QStringLiteral("保存に失敗しました．\r\n") + reason);
        EXPECT_EQ(shown[1].request.text, QStringLiteral("読み込めるレコードだけを保存しますか ?"));
        EXPECT_EQ(shown[1].request.buttonTexts, (QStringList{QStringLiteral("はい(&Y)"), QStringLiteral("いいえ(&N)")}));
        if (c.answer == platform::mrYes) {
            EXPECT_EQ(shown[2].request.type, TMsgDlgType::mtInformation);
            EXPECT_EQ(shown[2].request.text, QStringLiteral("35 件のレコードを保存しました．5 件のレコードは読めませんでした．"));
            const std::string csv = readFile(file);
            // 36 line ends: one header line plus the 35 readable records.
            EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 36);
            // Record 35, the last one readable, is in the file.
            EXPECT_NE(csv.find("35,\"n35\"\r\n"), std::string::npos);
        } else {
            // Declining the salvage leaves no file where there was none, and an old file keeps its
            // old content.
            EXPECT_EQ(fs::exists(file), c.fileThere);
            if (c.fileThere) {
                EXPECT_EQ(readFile(file), "old");
            }
        }
        // Besides cut.csv, no other file is left behind in the out folder, whichever way the
        // export ended.
        std::set<std::string> names;
        for (const auto& e : fs::directory_iterator(out_))
            names.insert(e.path().filename().string());
        EXPECT_EQ(names, c.fileThere || c.answer == platform::mrYes ? std::set<std::string>{"cut.csv"}
                                                                    : std::set<std::string>{});
    }
}

TEST(Messages, EveryKindHasItsJapaneseText)
{
    using C = pdx::Error::Code;
    // From the cases below, the numbers are the block (12), the first lost record (27) and the
    // header's record count (908); the table name is the file name without .DB, and the .MB name
    // is derived from it.
    const pdx::Error::Facts f{"顧客.DB", "備考", 12, 27, 908};
    const struct {
        C code;
        const char* text;
    } tableCases[] = {
        {C::Io, "表「顧客」のファイルを読めません．"},
        {C::NotParadox, "ファイル「顧客.DB」は Paradox の表ではありません．"},
        {C::IndexFile, "ファイル「顧客.DB」は Paradox の索引ファイルで，表ではありません．"},
        {C::Unsupported, "表「顧客」は，このプログラムが読めない版または項目の型を使っています．"},
        {C::Truncated, "表「顧客」のファイルが途中で切れています（管理情報のレコード数 908 件のうち，27 件目以降が読めません）．"},
        {C::DamagedHeader, "表「顧客」の先頭の管理情報が壊れています．"},
        {C::DamagedBlocks, "表「顧客」のデータブロックのつながりが壊れています（ブロック 12）．"},
        {C::NeedsPassword, "表「顧客」はパスワードで保護されているため，パスワードがないと読めません．"},
        {C::WrongPassword, "表「顧客」のパスワードが違います．"},
        {C::BlobMissing, "表「顧客」のメモや画像を収めるファイル 顧客.MB がありません（項目「備考」）．"},
        {C::BlobDamaged, "表「顧客」のメモや画像を収めるファイル 顧客.MB が壊れています（項目「備考」）．"},
        {C::Changed, "表「顧客」のファイルが，読んでいる間に書き換えられました．"},
    };
    for (const auto& c : tableCases)
        EXPECT_EQ(messages::kindText(pdx::Error(c.code, "english", f)), QString::fromUtf8(c.text));
    // With all numbers zero, the Truncated text drops its parenthesised detail.
    EXPECT_EQ(messages::kindText(pdx::Error(C::Truncated, "english", {"顧客.DB", {}, 0, 0, 0})),
              QStringLiteral("表「顧客」のファイルが途中で切れています．"));

    using K = ado::EADOError::Kind;
    // Engine facts carry a path, a name, an errno value, and a line and a column; a nonzero errno
    // adds its reason in parentheses.
    const struct {
        K kind;
        ado::EADOError::Facts facts;
        const char* text;
    } engineCases[] = {
        {K::Other, {}, "データベースの操作に失敗しました．"},
        {K::Connection, {}, "データベースへの接続の設定が正しくありません．"},
        {K::FolderMissing, {"/d", {}, 0, 0, 0}, "フォルダ「/d」がありません．"},
        {K::NotAFolder, {"/d", {}, 0, 0, 0}, "「/d」はフォルダではありません．"},
        {K::FolderUnreadable, {"/d", {}, EACCES, 0, 0}, "フォルダ「/d」を開けません（書き込みが許可されていません）．"},
        {K::BadTableName, {{}, "a/b", 0, 0, 0}, "「a/b」は表の名前に使えません．"},
        {K::NoTable, {"/d", "顧客", 0, 0, 0}, "表「顧客」がフォルダにありません．"},
        {K::Syntax, {{}, {}, 0, 2, 7}, "SQL 文の 2 行 7 文字目に誤りがあります．"},
        {K::Statement, {}, "この SQL 文は実行できません．"},
        {K::TargetExists, {"/o/x.csv", {}, 0, 0, 0}, "ファイル「/o/x.csv」は既にあります．"},
        {K::CannotCreate, {"/o", {}, ENOSPC, 0, 0}, "フォルダ「/o」にファイルを作れません（ディスクの空きが足りません）．"},
        {K::CannotWrite, {"/o/x.csv", {}, EROFS, 0, 0}, "ファイル「/o/x.csv」を書き込めません（読み取り専用の場所です）．"},
        {K::OpenTable, {{}, "顧客", 0, 0, 0}, "表「顧客」を開けません．"},
        {K::WriteTable, {"/o/x.csv", {}, 0, 0, 0}, "ファイル「/o/x.csv」を書き込めません．"},
    };
    for (const auto& c : engineCases)
        EXPECT_EQ(messages::kindText(ado::EADOError(c.kind, "english", c.facts)), QString::fromUtf8(c.text));

    using D = pdx::Damage::Kind;
    // A damage names the block and the first lost record; with block 0, ChainOutOfRange speaks of
    // the pointer to the first block instead.
    const struct {
        pdx::Damage damage;
        const char* text;
    } damageCases[] = {
        {{D::BlockPastEnd, "顧客.DB", 3, 27, 882, {}, {}}, "ファイルが途中で切れています（27 件目以降が読めません）．"},
        {{D::RecordsCut, "顧客.DB", 3, 27, 882, {}, {}}, "ファイルが途中で切れています（27 件目以降が読めません）．"},
        {{D::ChainOutOfRange, "顧客.DB", 3, 0, 0, {}, {}}, "ブロック 3 の次のブロックを指す値が範囲外です．"},
        {{D::ChainOutOfRange, "顧客.DB", 0, 0, 0, {}, {}}, "最初のブロックを指す値が範囲外です．"},
        {{D::ChainLoop, "顧客.DB", 3, 0, 0, {}, {}}, "ブロック 3 の次のブロックを指す値が前に戻っています．"},
        {{D::ChainBroken, "顧客.DB", 3, 0, 0, {}, {}}, "ブロック 3 でブロックのつながりが切れています．"},
        {{D::BadBlockHeader, "顧客.DB", 3, 0, 0, {}, {}}, "ブロック 3 のレコード数が壊れています．"},
        {{D::BlockTaken, "顧客.DB", 3, 0, 0, {}, {}}, "つながりから外れたブロック 3 を読みました．"},
        {{D::RecordCountDiffers, "顧客.DB", 0, 0, 0, {}, {}}, "管理情報のレコード数が実際と違います．"},
        {{D::BlockCountDiffers, "顧客.DB", 0, 0, 0, {}, {}}, "管理情報のブロック数が実際と違います．"},
        {{D::BlobFileMissing, "顧客.DB", 0, 0, 0, "備考", {}},
         "メモや画像を収めるファイル 顧客.MB がありません（項目「備考」は先頭部分だけ読めます）．"},
        {{D::BlobUnreadable, "顧客.DB", 2, 27, 0, "備考", {}}, "メモや画像を収めるファイルが壊れています（27 件目の項目「備考」）．"},
    };
    for (const auto& c : damageCases)
        EXPECT_EQ(messages::damageText(c.damage), QString::fromUtf8(c.text));
    // Counts in the header unlike the blocks' alone: the data is whole, no
    // warning; with a lost record beside them, the warning names that.
    const std::vector<pdx::Damage> counts = {{D::RecordCountDiffers, "顧客.DB", 0, 0, 0, {}, {}},
                                             {D::BlockCountDiffers, "顧客.DB", 0, 0, 0, {}, {}}};
    // Header counts that disagree with the blocks do not by themselves produce a warning.
    EXPECT_TRUE(messages::damageWarning(QStringLiteral("顧客"), counts).isEmpty());
    std::vector<pdx::Damage> broken = counts;
    // Once a record is lost (block 6, from record 26), the warning opens with the table's name and
    // that damage.
    broken.push_back({D::ChainBroken, "顧客.DB", 6, 26, 5, {}, {}});
    EXPECT_TRUE(messages::damageWarning(QStringLiteral("顧客"), broken).startsWith(
        QStringLiteral("表「顧客」は壊れています．ブロック 6 でブロックのつながりが切れています．")));

    // Nested errors: the table's own error speaks; a failed write names the
    // file; anything else is said in general words.
    try {
        // The outer OpenTable error wraps the table's own password error; errorText gives the
        // inner, more specific text.
        try {
            throw pdx::Error(C::NeedsPassword, "english", f);
        } catch (...) {
            std::throw_with_nested(ado::EADOError(K::OpenTable, "english", {{}, "顧客", 0, 0, 0}));
        }
    } catch (const std::exception& e) {
        EXPECT_EQ(messages::errorText(e), QStringLiteral("表「顧客」はパスワードで保護されているため，パスワードがないと読めません．"));
        // A password error is not counted as damage, so it should not lead to the salvage offer.
        EXPECT_FALSE(messages::isDamage(e));
    }
    try {
        try {
            // A disk-full system_error nested under WriteTable: the text names the outer error's
            // file and adds the inner errno's reason.
            throw std::system_error(ENOSPC, std::generic_category(), "write");
        } catch (...) {
            std::throw_with_nested(ado::EADOError(K::WriteTable, "english", {"/o/x.csv", {}, 0, 0, 0}));
        }
    } catch (const std::exception& e) {
        EXPECT_EQ(messages::errorText(e), QStringLiteral("ファイル「/o/x.csv」を書き込めません（ディスクの空きが足りません）．"));
    }
    // An exception that neither the table nor the engine raised gets only the general failure
    // text.
    EXPECT_EQ(messages::errorText(std::runtime_error("boom")), QStringLiteral("処理に失敗しました．"));
    EXPECT_EQ(messages::salvageQuestion(), QStringLiteral("読み込めるレコードだけを保存しますか ?"));
}

} // namespace
} // namespace guitest
