/* The C face of the Tolp engine: one stepped playback of a presentation behind a handle.
 *
 * Every call takes the handle it works on; nothing is shared between handles. A handle is
 * made empty by tolp_new, loaded by tolp_open_bytes or tolp_open_path (again and again), and
 * driven on a virtual clock: tolp_advance runs the statements that end by a time, tolp_take_frame
 * and tolp_take_audio take what they showed and sounded. Times are script time in microseconds:
 * 0 is the moment the first statement can run (after the second that opening sound gives the
 * stream to settle), as `tolp render` counts them.
 *
 * Calls that can fail return a tolp_status; TOLP_OK is 0. After a failure, tolp_last_error gives
 * its text and tolp_last_error_offset the offset in the file it concerns (-1 for none). Pointers
 * returned by a call stay valid until the next call on the same handle that returns the same
 * kind of data, or until tolp_close. Texts are UTF-8 and end with a NUL.
 *
 * A handle is used by one thread at a time. */
#ifndef TOLP_CAPI_TOLP_H
#define TOLP_CAPI_TOLP_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define TOLP_API __attribute__((visibility("default")))
#else
#define TOLP_API
#endif

/* The picture: 640 x 400 colour indices into a palette of 16 colours. */
#define TOLP_WIDTH 640
#define TOLP_HEIGHT 400
#define TOLP_PALETTE_SIZE 16
/* The sound: signed 16-bit mono at 44,100 samples a second. */
#define TOLP_RATE_HZ 44100

typedef enum tolp_status {
  TOLP_OK = 0,
  TOLP_ERROR_ARGUMENT = 1,      /* a null handle or pointer, a size or a time out of range */
  TOLP_ERROR_IO = 2,            /* the file cannot be read */
  TOLP_ERROR_LOAD = 3,          /* the bytes are not a valid presentation */
  TOLP_ERROR_NOT_LOADED = 4,    /* nothing is loaded in the handle */
  TOLP_ERROR_KEY = 5,           /* a key press that does not read as T:KEY[:HOLD] */
  TOLP_ERROR_STATE = 6,         /* a saved state that is damaged, of another file or version */
  TOLP_ERROR_NOT_SUPPORTED = 7, /* this build cannot do what was asked */
  TOLP_ERROR_MEMORY = 8,        /* no memory for what was asked */
  TOLP_ERROR_SESSION = 9        /* a session that is damaged, of another file or newer */
} tolp_status;

/* What this build can do (tolp_features). */
#define TOLP_FEATURE_SAVE_STATE 1u  /* tolp_save_state and tolp_restore_state */
#define TOLP_FEATURE_INDEPENDENT 2u /* several handles played in one process at once */
#define TOLP_FEATURE_SESSIONS 4u    /* sessions and state files (tolp_session_json ...) */

typedef struct tolp_playback tolp_playback;

/* The version of the engine ("1.0.0"). */
TOLP_API const char* tolp_version(void);
/* The TOLP_FEATURE_ bits of this build. */
TOLP_API unsigned tolp_features(void);

/* A new handle with nothing loaded; NULL only without memory. */
TOLP_API tolp_playback* tolp_new(void);
/* Stops the run and frees the handle and everything it gave out. NULL is ignored. */
TOLP_API void tolp_close(tolp_playback* playback);

/* Loads a presentation from `size` bytes at `data` (copied; the caller keeps its own) and starts
 * it. `options` are the script options, `option_count` strings read as the player reads its
 * command line (NULL with 0: none). Any earlier presentation of the handle is stopped first.
 * TOLP_ERROR_LOAD: the reason and offset are in tolp_last_error and tolp_last_error_offset. */
TOLP_API int tolp_open_bytes(tolp_playback* playback, const uint8_t* data, size_t size,
                             const char* const* options, size_t option_count);
/* The same from the file at `path` (a regular file). TOLP_ERROR_IO when it cannot be read. */
TOLP_API int tolp_open_path(tolp_playback* playback, const char* path, const char* const* options,
                            size_t option_count);
/* Starts the loaded presentation again from the beginning, with no key scheduled. */
TOLP_API int tolp_restart(tolp_playback* playback);
/* Whether the run draws its pictures (1, the default) or only keeps their bookkeeping (0: no
 * frame to take, as a sound-only render; nothing else of the run changes). From the next
 * tolp_open_bytes, tolp_open_path or tolp_restart on. */
TOLP_API int tolp_set_pictures(tolp_playback* playback, int pictures);
/* 1 when a presentation is loaded, else 0. */
TOLP_API int tolp_loaded(const tolp_playback* playback);

/* What the file holds, as the JSON object of `tolp info --json` ("file" is the path given to
 * tolp_open_path, or empty for bytes). NULL when nothing is loaded. */
TOLP_API const char* tolp_info_json(tolp_playback* playback);
/* The findings of `tolp check` for the loaded file, as a JSON array of objects {"line",
 * "column", "offset", "severity" ("error" or "warning"), "message", "in_chunk_data"}, in file
 * order. NULL when nothing is loaded. */
TOLP_API const char* tolp_check_json(tolp_playback* playback);
/* The SHA-256 of the loaded file's bytes, as 64 lower-case hex digits. NULL when nothing is
 * loaded. */
TOLP_API const char* tolp_sha256(tolp_playback* playback);

/* Runs every statement that ends at or before script time `t_us` (with the time spent paused
 * taken out), at most `max_steps` of them (0: no bound), and moves the clock and the sound up to
 * the last wait that ends by then. `steps` (may be NULL) receives how many ran. */
TOLP_API int tolp_advance(tolp_playback* playback, int64_t t_us, uint64_t max_steps,
                          uint64_t* steps);
/* Moves the clock, and with it the sound, on to `t_us` without running a statement. */
TOLP_API int tolp_run_clock_to(tolp_playback* playback, int64_t t_us);
/* Script time now (microseconds; negative while settling); 0 when nothing is loaded. */
TOLP_API int64_t tolp_now_us(const tolp_playback* playback);
/* When the halt statement ran; -1 while it has not. */
TOLP_API int64_t tolp_halt_us(const tolp_playback* playback);
/* When the script ran off the end of its file without a halt; -1 while it has not. */
TOLP_API int64_t tolp_ran_off_us(const tolp_playback* playback);
/* 1 when no statement will run any more (halted or run off the end), else 0. */
TOLP_API int tolp_ended(const tolp_playback* playback);
/* Samples mixed since script time 0, taken ones included. */
TOLP_API int64_t tolp_samples_mixed(const tolp_playback* playback);
/* The script time from which the run can next change anything a real-time driver must produce
 * in step: the end of the sleep or timed wait in progress, the first poll that can find a
 * channel wait over, a scheduled key's press or release; the current time when a statement is
 * due. INT64_MAX once the run has ended, while it is paused, and when nothing is loaded.
 * Advancing to any time before it runs no statement (only the clock and the sound move), so a
 * driver may sleep until it, and until then for good on INT64_MAX, unless tolp_sounding. */
TOLP_API int64_t tolp_next_change_us(const tolp_playback* playback);
/* 1 while any channel plays (the sound mixed from now on is not silence), else 0. */
TOLP_API int tolp_sounding(const tolp_playback* playback);

/* Takes the shown frame: what the last statement that ended by now handed over. `changed`
 * receives 1 when its picture or palette differs from the last take's, else 0; with NULL
 * nothing is compared (and the next take that asks is told 1). */
TOLP_API int tolp_take_frame(tolp_playback* playback, int* changed);
/* The frame last taken: TOLP_WIDTH x TOLP_HEIGHT colour indices, row by row. */
TOLP_API const uint8_t* tolp_frame_indices(tolp_playback* playback);
/* Its palette: TOLP_PALETTE_SIZE entries of red, green, blue. */
TOLP_API const uint8_t* tolp_frame_palette(tolp_playback* playback);
/* Its picture as red, green, blue bytes per pixel (TOLP_WIDTH x TOLP_HEIGHT x 3). */
TOLP_API const uint8_t* tolp_frame_rgb(tolp_playback* playback);
/* The same RGB bytes copied into the caller's `out` of at least `size` = TOLP_WIDTH x
 * TOLP_HEIGHT x 3 bytes. */
TOLP_API int tolp_copy_frame_rgb(tolp_playback* playback, uint8_t* out, size_t size);
/* Its picture as one word per pixel: red in the lowest byte, then green, blue, and 255 (the
 * byte order of RGBA in memory on a little-endian machine). */
TOLP_API const uint32_t* tolp_frame_rgba(tolp_playback* playback);

/* Moves out the sound mixed since script time 0 or the last take; `count` receives the number
 * of samples, which are then at tolp_audio. Before script time 0 it gives the settling second's
 * silence, which tolp_samples_mixed does not count. */
TOLP_API int tolp_take_audio(tolp_playback* playback, size_t* count);
TOLP_API const int16_t* tolp_audio(tolp_playback* playback);

/* Schedules a key press written as `tolp render --key` takes it: "T:KEY[:HOLD]", T and HOLD in
 * seconds (HOLD 0.1 when left out), KEY one of space, enter, tab, f1 to f10, a to z, 0 to 9. */
TOLP_API int tolp_schedule_key(tolp_playback* playback, const char* key_press);
/* A key name's code: the key-state index (0 to 255) of space, enter, tab and f1 to f10, 256 plus
 * the character's code for a to z and 0 to 9; -1 for any other name. */
TOLP_API int tolp_key_code(const char* name);
/* A live key by its code: a key-state index goes down or up; a character is typed when `down`.
 * Dropped while paused. */
TOLP_API int tolp_key(tolp_playback* playback, int code, int down);

/* Pauses (1) or resumes (0): while paused no statement runs, the clock stands and sounds hold
 * their place. */
TOLP_API int tolp_set_paused(tolp_playback* playback, int paused);
TOLP_API int tolp_paused(const tolp_playback* playback);

/* The whole state of the run as bytes (at `data`, `size` of them; valid until the next save or
 * tolp_close). It names the file by its SHA-256 and does not copy it. */
TOLP_API int tolp_save_state(tolp_playback* playback, const uint8_t** data, size_t* size);
/* Puts back a state saved from the same file. TOLP_ERROR_STATE for a state of another file, of
 * another version or damaged; the run is then untouched. */
TOLP_API int tolp_restore_state(tolp_playback* playback, const uint8_t* data, size_t size);

/* ---- The timeline: a look-ahead of a presentation beside a playback, to seek in it.
 *
 * A timeline runs its own stepped copy of a playback's presentation (the same bytes and script
 * options) ahead, in slices, with the session's keys: it keeps a saved state every 2 s of
 * presentation time (at most 64 MB of them, older ones thinned beyond that), the moments the
 * picture changed (sampled at `tolp render`'s 30 frames a second), and the length once the
 * script halts (a second after the halt, as a render ends) or runs off its file within 10
 * minutes past the latest key. A seek puts a playback of the same file at any time, after which
 * its frames and sound are exactly those of a run from the start with the same keys (what
 * `tolp render --at` gives). Times are script time in microseconds. A timeline is used by one
 * thread at a time, except that tolp_timeline_look_ahead may run on one thread while the other
 * calls come from another; a seek changes the playback it is given, which its own thread must
 * not be using meanwhile. */
typedef struct tolp_timeline tolp_timeline;

/* A timeline of the presentation loaded in `source` (its bytes and options are copied), with no
 * key. NULL when nothing is loaded in `source` (its tolp_last_error says so) or without memory. */
TOLP_API tolp_timeline* tolp_timeline_new(tolp_playback* source);
/* Frees the timeline. NULL is ignored. */
TOLP_API void tolp_timeline_free(tolp_timeline* timeline);
/* Runs the look-ahead on by at most `budget_us` of presentation time (whole frames, at least
 * one). `more` (may be NULL) receives 1 while there is more to look at, 0 once the end is found
 * or the horizon reached: from then on nothing is left to do until a key changes the course. */
TOLP_API int tolp_timeline_look_ahead(tolp_timeline* timeline, int64_t budget_us, int* more);
/* The length once found; -1 while it is not known. */
TOLP_API int64_t tolp_timeline_length_us(const tolp_timeline* timeline);
/* How far the look-ahead has run with the keys as they stand. */
TOLP_API int64_t tolp_timeline_looked_ahead_us(const tolp_timeline* timeline);
/* Adds a key press to the session's keys, written as `tolp render --key` takes it
 * ("T:KEY[:HOLD]"); the look-ahead starts again before its time. */
TOLP_API int tolp_timeline_add_key(tolp_timeline* timeline, const char* key_press);
/* A live key by its code (tolp_key_code) going down (1) or up (0) at the time of `playback`
 * now (held at least 0.1 s, the hold of a key press given without one, so that a short tap
 * reaches the script): it enters the session's keys and `playback`'s key schedule becomes the
 * session's, so
 * that the run goes on exactly as a replay of the keys would. Use it instead of tolp_key for a
 * playback that has a timeline. Dropped while `playback` is paused. */
TOLP_API int tolp_timeline_key(tolp_timeline* timeline, tolp_playback* playback, int code,
                               int down);
/* Drops the keys pressed after `t_us` (those at `t_us` and before stay): a seek backwards. */
TOLP_API int tolp_timeline_cut_keys_after(tolp_timeline* timeline, int64_t t_us);
/* How many keys the session holds, and key `index` of them in the order pressed: its time,
 * its hold (-1 while it is still down) and its code (tolp_key_code). */
TOLP_API size_t tolp_timeline_key_count(const tolp_timeline* timeline);
TOLP_API int tolp_timeline_key_at(const tolp_timeline* timeline, size_t index, int64_t* at_us,
                                  int64_t* hold_us, int* code);
/* Puts `playback` (a playback of the same file, at any moment) at `t_us`: the next
 * tolp_take_frame gives that moment's whole frame, tolp_take_audio the sound from there on.
 * A paused playback stays paused. TOLP_ERROR_STATE when `playback` plays another file. */
TOLP_API int tolp_timeline_seek(tolp_timeline* timeline, tolp_playback* playback, int64_t t_us);
/* The first picture change after `after_us`, the last one before `before_us`; -1 when none is
 * known (yet). Seeking to one shows the frame `tolp render --at` writes for that time. */
TOLP_API int64_t tolp_timeline_next_change(const tolp_timeline* timeline, int64_t after_us);
TOLP_API int64_t tolp_timeline_previous_change(const tolp_timeline* timeline, int64_t before_us);
/* The bytes the timeline's saved states and records take. */
TOLP_API size_t tolp_timeline_memory(const tolp_timeline* timeline);
/* The text of the timeline's last failure ("" when none). */
TOLP_API const char* tolp_timeline_last_error(const tolp_timeline* timeline);

/* Sessions and state files, the formats the players save and `tolp render --keys` reads
 * (engine/runtime/session.h). The handle logs the keys given to its run since it was opened or
 * restarted: each tolp_schedule_key, and each live key of tolp_key (space, enter, tab, f1 to
 * f10, a to z, 0 to 9; others are not logged) pressed at the run's time and held until it is
 * released; keys dropped while paused are not logged. */

/* The name sessions and state files give the presentation (tolp_open_path sets it to the last
 * part of the path; bytes have none until this is called). */
TOLP_API int tolp_set_name(tolp_playback* playback, const char* name);
/* The session of the run as "tolp-session/1" JSON (UTF-8): the file's SHA-256 and name, the
 * script options and start of day, the keys logged, and the position (script time now). With
 * `keys` not NULL, the `key_count` presses "T:KEY[:HOLD]" at `keys` stand instead of the log.
 * Valid until the next tolp_session_json or tolp_close; NULL on failure (tolp_last_error says
 * why: TOLP_ERROR_KEY for a key press, TOLP_ERROR_SESSION for a script option that is not
 * UTF-8). */
TOLP_API const char* tolp_session_json(tolp_playback* playback, const char* const* keys,
                                       size_t key_count);
/* Replays a session (`size` bytes of JSON at `text`) of the loaded file: starts it again from
 * the beginning with the session's script options and start of day and schedules its keys,
 * which become the log. `position_us` (may be NULL) receives the position the session was saved
 * at, or -1. TOLP_ERROR_SESSION for a session that is damaged, newer, or of another presentation
 * ("this session is of another presentation: ..."); the run is then untouched. */
TOLP_API int tolp_load_session(tolp_playback* playback, const char* text, size_t size,
                               int64_t* position_us);
/* Drops the keys of the log pressed after `t_us` (those at `t_us` and before stay, also one
 * still held): after a seek back, a session or a state file then holds only the keys of the new
 * course. (A seek through a timeline does so by itself.) */
TOLP_API int tolp_cut_keys_after(tolp_playback* playback, int64_t t_us);
/* A state file of the run (at `data`, `size` bytes; valid until the next call of it or
 * tolp_close): the saved state with the session so far, the file's SHA-256 readable in it. */
TOLP_API int tolp_state_file(tolp_playback* playback, const uint8_t** data, size_t* size);
/* Puts back the run of a state file of the loaded file (started again first with its script
 * options when they differ); its keys become the log. TOLP_ERROR_STATE for a file that is not
 * a state file, damaged, newer, or of another presentation ("this state is of another
 * presentation: ..."); the run is then untouched. */
TOLP_API int tolp_load_state_file(tolp_playback* playback, const uint8_t* data, size_t size);

/* The text of the last failure on this handle ("" when none). */
TOLP_API const char* tolp_last_error(const tolp_playback* playback);
/* The offset in the file the last failure concerns; -1 for none. */
TOLP_API int64_t tolp_last_error_offset(const tolp_playback* playback);
/* What the presentation appended to its error log (Shift-JIS bytes). */
TOLP_API const char* tolp_error_log(const tolp_playback* playback);
/* How many beeps the presentation asked for. */
TOLP_API int tolp_beeps(const tolp_playback* playback);

#ifdef __cplusplus
}
#endif

#endif /* TOLP_CAPI_TOLP_H */
