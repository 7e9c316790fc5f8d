<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="ja_JP" sourcelanguage="en">
<!-- The player's texts in Japanese. -->
<context>
    <name>Player</name>
    <message>
        <source>Open</source>
        <translation>開く</translation>
    </message>
    <message>
        <source>Re-run</source>
        <translation>再実行</translation>
    </message>
    <message>
        <source>Pause</source>
        <translation>一時停止</translation>
    </message>
    <message>
        <source>Resume</source>
        <translation>再開</translation>
    </message>
    <message>
        <source>Mute</source>
        <translation>消音</translation>
    </message>
    <message>
        <source>Unmute</source>
        <translation>消音解除</translation>
    </message>
    <message>
        <source>Volume</source>
        <translation>音量</translation>
    </message>
    <message>
        <source>Scaling</source>
        <translation>表示倍率</translation>
    </message>
    <message>
        <source>Screenshot</source>
        <translation>画面保存</translation>
    </message>
    <message>
        <source>Full screen</source>
        <translation>全画面</translation>
    </message>
    <message>
        <source>Window</source>
        <translation>ウィンドウ</translation>
    </message>
    <message>
        <source>Settings</source>
        <translation>設定</translation>
    </message>
    <message>
        <source>paused</source>
        <translation>一時停止中</translation>
    </message>
    <message>
        <source>%1 could not be loaded: %2 (at offset %3)</source>
        <translation>%1 を読み込めませんでした: %2 (オフセット %3)</translation>
    </message>
    <message>
        <source>%1 could not be loaded</source>
        <translation>%1 を読み込めませんでした</translation>
    </message>
    <message>
        <source>Nothing is shown yet</source>
        <translation>まだ何も表示されていません</translation>
    </message>
    <message>
        <source>The screenshot was not saved: %1</source>
        <translation>画面を保存できませんでした: %1</translation>
    </message>
    <message>
        <source>Saved %1</source>
        <translation>%1 に保存しました</translation>
    </message>
    <message>
        <source>Stretch to the window</source>
        <translation>ウィンドウに合わせて引き伸ばす</translation>
    </message>
    <message>
        <source>Square pixels (16:10)</source>
        <translation>正方形の画素 (16:10)</translation>
    </message>
    <message>
        <source>4:3, as on the screens of the time</source>
        <translation>4:3 (当時の画面の形)</translation>
    </message>
    <message>
        <source>Whole multiple, centred</source>
        <translation>整数倍で中央に表示</translation>
    </message>
    <message>
        <source>Recent files</source>
        <translation>最近使ったファイル</translation>
    </message>
    <message>
        <source>%1 no longer exists; it was taken off the list</source>
        <translation>%1 はもうありません。一覧から外しました</translation>
    </message>
    <message>
        <source>About Tolp</source>
        <translation>Tolp について</translation>
    </message>
    <message>
        <source>Tolp %1</source>
        <translation>Tolp %1</translation>
    </message>
    <message>
        <source>A player of .tlp presentations.</source>
        <translation>.tlp プレゼンテーションのプレーヤーです。</translation>
    </message>
    <message>
        <source>Built from commit %1.</source>
        <translation>コミット %1 からビルドしました。</translation>
    </message>
    <message>
        <source>Licence: %1</source>
        <translation>ライセンス: %1</translation>
    </message>
    <message>
        <source>Homepage: %1</source>
        <translation>ホームページ: %1</translation>
    </message>
    <message>
        <source>Licence</source>
        <translation>ライセンス</translation>
    </message>
</context>
</TS>
