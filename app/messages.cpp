// SPDX-License-Identifier: MIT
#include "messages.h"

#include <cerrno>
#include <filesystem>
#include <optional>
#include <system_error>

namespace messages {

namespace {

// `fromStdString` reads the bytes as UTF-8.
QString q(const std::string& s) { return QString::fromStdString(s); }

// "顧客" for "顧客.DB".
QString tableOf(const std::string& file) { return q(std::filesystem::path(file).stem().string()); }

// A few system errors in plain words; others say nothing more.
QString systemReason(int e)
{
    // Only these error numbers add a reason in parentheses; any other gives an empty string, so
    // the message reads without one.
    switch (e) {
    case EACCES:
    case EPERM: return QStringLiteral("（書き込みが許可されていません）");
    case ENOSPC:
    case EDQUOT: return QStringLiteral("（ディスクの空きが足りません）");
    case EROFS: return QStringLiteral("（読み取り専用の場所です）");
    default: return {};
    }
}

// The exceptions of `e` from the outermost to the innermost.
void chainOf(const std::exception& e, std::vector<const std::exception*>& out)
{
    // Each exception is added before its nested one, so `out` runs from the outermost first to the
    // innermost at the back.
    out.push_back(&e);
    try {
        // `rethrow_if_nested` throws only when `e` holds a nested exception; otherwise it returns
        // and the chain ends here, as it also does for a nested exception that is not a
        // std::exception.
        std::rethrow_if_nested(e);
    } catch (const std::exception& inner) {
        // The nested exception lives as long as the nested_exception that
        // holds it (which lives in `e`).
        chainOf(inner, out);
    } catch (...) {
    }
}

} // namespace

QString kindText(const pdx::EngineError& e)
{
    using K = pdx::ErrorKind;
    // The table-file kinds are worded with `tf`, and the kinds about folders, names and output
    // files with `f`.
    const pdx::TableFacts& tf = e.tableFacts();
    const pdx::PlaceFacts& f = e.facts();
    const QString t = tableOf(tf.file);
    switch (e.kind()) {
    // The table's own failures, worded with the table's facts.
    case K::Io: return QStringLiteral("表「%1」のファイルを読めません．").arg(t);
    case K::NotParadox: return QStringLiteral("ファイル「%1」は Paradox の表ではありません．").arg(q(tf.file));
    case K::IndexFile: return QStringLiteral("ファイル「%1」は Paradox の索引ファイルで，表ではありません．").arg(q(tf.file));
    case K::Unsupported: return QStringLiteral("表「%1」は，このプログラムが読めない版または項目の型を使っています．").arg(t);
    case K::Truncated:
        // The counts are shown only when both are known: records 500 and record 321 say that from
        // record 321 of 500 on, nothing can be read.
        if (tf.record != 0 && tf.records != 0)
            return QStringLiteral("表「%1」のファイルが途中で切れています（管理情報のレコード数 %2 件のうち，%3 件目以降が読めません）．")
                .arg(t).arg(tf.records).arg(tf.record);
        return QStringLiteral("表「%1」のファイルが途中で切れています．").arg(t);
    case K::DamagedHeader: return QStringLiteral("表「%1」の先頭の管理情報が壊れています．").arg(t);
    case K::DamagedBlocks:
        return QStringLiteral("表「%1」のデータブロックのつながりが壊れています（ブロック %2）．").arg(t).arg(tf.block);
    case K::NeedsPassword: return QStringLiteral("表「%1」はパスワードで保護されているため，パスワードがないと読めません．").arg(t);
    case K::WrongPassword: return QStringLiteral("表「%1」のパスワードが違います．").arg(t);
    case K::BlobMissing:
        // `%1` appears twice, so the table name fills both: 商品 names the file 商品.MB.
        return QStringLiteral("表「%1」のメモや画像を収めるファイル %1.MB がありません（項目「%2」）．").arg(t, q(tf.field));
    case K::BlobDamaged:
        return QStringLiteral("表「%1」のメモや画像を収めるファイル %1.MB が壊れています（項目「%2」）．").arg(t, q(tf.field));
    case K::Changed: return QStringLiteral("表「%1」のファイルが，読んでいる間に書き換えられました．").arg(t);
    // Folders, names, output files and statements.
    case K::Other: return QStringLiteral("データベースの操作に失敗しました．");
    case K::Connection: return QStringLiteral("データベースへの接続の設定が正しくありません．");
    case K::FolderMissing: return QStringLiteral("フォルダ「%1」がありません．").arg(q(f.path));
    case K::NotAFolder: return QStringLiteral("「%1」はフォルダではありません．").arg(q(f.path));
    case K::FolderUnreadable: return QStringLiteral("フォルダ「%1」を開けません%2．").arg(q(f.path), systemReason(f.sysError));
    case K::BadTableName: return QStringLiteral("「%1」は表の名前に使えません．").arg(q(f.name));
    case K::NoTable: return QStringLiteral("表「%1」がフォルダにありません．").arg(q(f.name));
    case K::Syntax: return QStringLiteral("SQL 文の %1 行 %2 文字目に誤りがあります．").arg(f.line).arg(f.column);
    case K::Statement: return QStringLiteral("この SQL 文は実行できません．");
    case K::TargetExists: return QStringLiteral("ファイル「%1」は既にあります．").arg(q(f.path));
    case K::CannotCreate:
        return QStringLiteral("フォルダ「%1」にファイルを作れません%2．").arg(q(f.path), systemReason(f.sysError));
    case K::CannotWrite: return QStringLiteral("ファイル「%1」を書き込めません%2．").arg(q(f.path), systemReason(f.sysError));
    case K::OpenTable: return QStringLiteral("表「%1」を開けません．").arg(q(f.name));
    case K::WriteTable: return QStringLiteral("ファイル「%1」を書き込めません．").arg(q(f.path));
    }
    // Reached for a kind the switch does not name.
    return QStringLiteral("データベースの操作に失敗しました．");
}

QString errorText(const std::exception& e)
{
    // The table's own error says most; then a write failure below the
    // export, worded with the file it was writing; then the innermost error
    // of the engine.
    if (const pdx::EngineError* t = pdx::tableErrorOf(e))
        return kindText(*t);
    std::vector<const std::exception*> chain;
    chainOf(e, chain);
    // When the innermost exception of the whole chain is a system error under a WriteTable
    // failure, its error code adds the reason to the message.
    if (const pdx::EngineError* inner = pdx::innermostEngineError(e)) {
        const auto* sys = dynamic_cast<const std::system_error*>(chain.back());
        if (sys && inner->kind() == pdx::ErrorKind::WriteTable)
            return QStringLiteral("ファイル「%1」を書き込めません%2．")
                .arg(q(inner->facts().path), systemReason(sys->code().value()));
        return kindText(*inner);
    }
    // Running out of memory is recognised only when it is the innermost exception.
    if (dynamic_cast<const std::bad_alloc*>(chain.back()))
        return QStringLiteral("メモリが足りません．");
    return QStringLiteral("処理に失敗しました．");
}

bool isDamage(const std::exception& e)
{
    using K = pdx::ErrorKind;
    // Only these four kinds count as damage; other table errors, such as a wrong password, do not.
    const std::optional<K> k = pdx::tableErrorKind(e);
    return k && (*k == K::Truncated || *k == K::DamagedBlocks || *k == K::BlobMissing || *k == K::BlobDamaged);
}

QString damageText(const pdx::Damage& d)
{
    using K = pdx::Damage::Kind;
    const QString field = q(d.field);
    switch (d.kind) {
    case K::BlockPastEnd:
    case K::RecordsCut:
        return QStringLiteral("ファイルが途中で切れています（%1 件目以降が読めません）．").arg(d.firstRecord);
    case K::ChainOutOfRange:
        // Block 0 stands for the pointer to the first block, so the text names that pointer
        // instead of a block.
        if (d.block == 0)
            return QStringLiteral("最初のブロックを指す値が範囲外です．");
        return QStringLiteral("ブロック %1 の次のブロックを指す値が範囲外です．").arg(d.block);
    case K::ChainLoop: return QStringLiteral("ブロック %1 の次のブロックを指す値が前に戻っています．").arg(d.block);
    case K::ChainBroken: return QStringLiteral("ブロック %1 でブロックのつながりが切れています．").arg(d.block);
    case K::BadBlockHeader: return QStringLiteral("ブロック %1 のレコード数が壊れています．").arg(d.block);
    case K::BlockTaken: return QStringLiteral("つながりから外れたブロック %1 を読みました．").arg(d.block);
    case K::RecordCountDiffers: return QStringLiteral("管理情報のレコード数が実際と違います．");
    case K::BlockCountDiffers: return QStringLiteral("管理情報のブロック数が実際と違います．");
    case K::BlobFileMissing:
        return QStringLiteral("メモや画像を収めるファイル %1.MB がありません（項目「%2」は先頭部分だけ読めます）．")
            .arg(tableOf(d.table), field);
    case K::BlobUnreadable:
        return QStringLiteral("メモや画像を収めるファイルが壊れています（%1 件目の項目「%2」）．").arg(d.firstRecord).arg(field);
    case K::ValidityFileDamaged: return QStringLiteral("入力規則のファイル（.VAL）が壊れています．");
    case K::IndexFileDamaged: return QStringLiteral("索引のファイルが壊れています．");
    case K::IndexFileMissing: return QStringLiteral("索引のファイルがありません．");
    case K::StructureDiffers: return QStringLiteral("表の構造を記したファイルが表と合っていません（古いままです）．");
    }
    // Reached for a kind the switch does not name.
    return {};
}

QString damageWarning(const QString& table, const std::vector<pdx::Damage>& found)
{
    // The lost count sums all findings, not just the one described.
    const std::uint64_t lost = pdx::recordsLost(found);
    const pdx::Damage* why = nullptr;
    for (const pdx::Damage& d : found) {
        const bool counts = d.recordsLost > 0 || d.kind == pdx::Damage::Kind::BlobFileMissing
            || d.kind == pdx::Damage::Kind::BlobUnreadable;
        // The first finding that loses records or concerns a blob is described; a later one
        // replaces it only when it loses records and the chosen one loses none: [BlobUnreadable
        // with 0 lost, RecordsCut with 40 lost] picks RecordsCut.
        if (counts && (!why || (why->recordsLost == 0 && d.recordsLost > 0)))
            why = &d;
    }
    // Damage that loses nothing (blocks read from outside the chain) is
    // still damage: the first finding says what it is. A count in the
    // header that disagrees with the blocks is not: the data is whole, and
    // the table information says it.
    for (const pdx::Damage& d : found)
        if (!why && d.kind != pdx::Damage::Kind::RecordCountDiffers && d.kind != pdx::Damage::Kind::BlockCountDiffers)
            why = &d;
    // An empty list, or one holding only count mismatches, gives no warning.
    if (!why)
        return {};
    QString text = QStringLiteral("表「%1」は壊れています．").arg(table) + damageText(*why);
    // The line about unreadable records is added only when some records are lost.
    if (lost > 0)
        text += QStringLiteral("\r\n%1 件のレコードが読めません．").arg(lost);
    text += QStringLiteral("\r\n読めるレコードは「CSV で保存」で保存できます．");
    return text;
}

QString salvageQuestion() { return QStringLiteral("読み込めるレコードだけを保存しますか ?"); }

QString salvageDone(std::uint64_t saved, std::uint64_t lost)
{
    return QStringLiteral("%1 件のレコードを保存しました．%2 件のレコードは読めませんでした．").arg(saved).arg(lost);
}

} // namespace messages
