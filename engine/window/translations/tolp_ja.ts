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
    <message>
        <source>Player controls</source>
        <translation>プレーヤーの操作</translation>
    </message>
    <message>
        <source>Time</source>
        <translation>時間</translation>
    </message>
    <message>
        <source>Seek</source>
        <translation>シーク</translation>
    </message>
    <message>
        <source>Previous picture</source>
        <translation>前の画面</translation>
    </message>
    <message>
        <source>Next picture</source>
        <translation>次の画面</translation>
    </message>
    <message>
        <source>Resume at %1</source>
        <translation>%1から再開</translation>
    </message>
    <message>
        <source>1 minute</source>
        <translation>1分</translation>
    </message>
    <message>
        <source>%1 minutes</source>
        <translation>%1分</translation>
    </message>
    <message>
        <source>1 second</source>
        <translation>1秒</translation>
    </message>
    <message>
        <source>%1 seconds</source>
        <translation>%1秒</translation>
    </message>
    <message>
        <source>%1 %2</source>
        <translation>%1%2</translation>
    </message>
    <message>
        <source>%1 of %2</source>
        <translation>%2中%1</translation>
    </message>
    <message>
        <source>%1 of at least %2</source>
        <translation>%2以上中%1</translation>
    </message>
    <message>
        <source>Save session...</source>
        <translation>セッションを保存...</translation>
    </message>
    <message>
        <source>Save state...</source>
        <translation>状態を保存...</translation>
    </message>
    <message>
        <source>Load state...</source>
        <translation>状態を読み込み...</translation>
    </message>
    <message>
        <source>Save session</source>
        <translation>セッションを保存</translation>
    </message>
    <message>
        <source>Save state</source>
        <translation>状態を保存</translation>
    </message>
    <message>
        <source>Load state</source>
        <translation>状態を読み込み</translation>
    </message>
    <message>
        <source>Tolp sessions (*.json)</source>
        <translation>Tolp セッション (*.json)</translation>
    </message>
    <message>
        <source>Tolp states (*.tolpstate)</source>
        <translation>Tolp 状態 (*.tolpstate)</translation>
    </message>
    <message>
        <source>Tolp states and sessions (*.tolpstate *.json)</source>
        <translation>Tolp 状態とセッション (*.tolpstate *.json)</translation>
    </message>
    <message>
        <source>Cannot seek: %1</source>
        <translation>シークできません: %1</translation>
    </message>
    <message>
        <source>Cannot resume: %1</source>
        <translation>再開できません: %1</translation>
    </message>
    <message>
        <source>Picture at %1</source>
        <translation>%1の画面</translation>
    </message>
    <message>
        <source>No earlier picture change</source>
        <translation>これより前の画面の変化はありません</translation>
    </message>
    <message>
        <source>No later picture change is known yet</source>
        <translation>これより後の画面の変化はまだ分かりません</translation>
    </message>
    <message>
        <source>The session was not saved: %1</source>
        <translation>セッションは保存されませんでした: %1</translation>
    </message>
    <message>
        <source>The state was not saved: %1</source>
        <translation>状態は保存されませんでした: %1</translation>
    </message>
    <message>
        <source>%1 was not loaded: %2</source>
        <translation>%1は読み込まれませんでした: %2</translation>
    </message>
</context>
</TS>
