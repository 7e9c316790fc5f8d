/* The C face end to end, from plain C: a presentation opened from a path and from bytes,
 * described and checked, stepped to frames and sound that must equal what `tolp render` writes
 * for the same times and keys, paused, restarted, and the failures of damaged files and wrong
 * arguments. Usage:
 *   capi_test DEMO.tlp TOLP WORKDIR     the whole run (TOLP renders the references into WORKDIR)
 *   capi_test --interleaved DEMO.tlp    two handles stepped interleaved, each against its run
 *                                       alone */
#define _POSIX_C_SOURCE 200809L

#include <png.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "engine/capi/tolp.h"

static int failures = 0;

#define CHECK(condition)                                                      \
  do {                                                                        \
    if (!(condition)) {                                                       \
      fprintf(stderr, "%s:%d: failed: %s\n", __FILE__, __LINE__, #condition); \
      ++failures;                                                             \
    }                                                                         \
  } while (0)

#define PIXELS ((size_t)TOLP_WIDTH * TOLP_HEIGHT)

/* Runs a program with its arguments (no shell); returns its exit code. */
static int Run(char* const argv[]) {
  pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    execv(argv[0], argv);
    _exit(127);
  }
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

static unsigned char* ReadFile(const char* path, size_t* size) {
  FILE* f = fopen(path, "rb");
  if (!f) return NULL;
  unsigned char* data = NULL;
  size_t used = 0, capacity = 0;
  for (;;) {
    if (used == capacity) {
      capacity = capacity ? capacity * 2 : 65536;
      unsigned char* bigger = realloc(data, capacity);
      if (!bigger) break;
      data = bigger;
    }
    size_t n = fread(data + used, 1, capacity - used, f);
    if (n == 0) break;
    used += n;
  }
  fclose(f);
  *size = used;
  return data;
}

/* The picture of a PNG as RGB bytes (TOLP_WIDTH x TOLP_HEIGHT x 3), or NULL. */
static unsigned char* ReadPngRgb(const char* path) {
  png_image image;
  memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path)) return NULL;
  image.format = PNG_FORMAT_RGB;
  unsigned char* rgb = NULL;
  if (image.width == TOLP_WIDTH && image.height == TOLP_HEIGHT) rgb = malloc(PIXELS * 3);
  if (!rgb || !png_image_finish_read(&image, NULL, rgb, 0, NULL)) {
    png_image_free(&image);
    free(rgb);
    return NULL;
  }
  return rgb;
}

/* The samples of a 16-bit mono WAV file that the renderer wrote (a 44-byte header). */
static int16_t* ReadWavSamples(const char* path, size_t* count) {
  size_t size = 0;
  unsigned char* bytes = ReadFile(path, &size);
  if (!bytes || size < 44 || memcmp(bytes, "RIFF", 4) != 0 || memcmp(bytes + 36, "data", 4) != 0) {
    free(bytes);
    return NULL;
  }
  size_t n = (size - 44) / 2;
  int16_t* samples = malloc(n * 2 + 2);
  for (size_t i = 0; i < n; ++i) {
    samples[i] = (int16_t)(bytes[44 + 2 * i] | (bytes[45 + 2 * i] << 8));
  }
  free(bytes);
  *count = n;
  return samples;
}

static const char* g_demo;

static void RenderReference(const char* tool, const char* out, const char* at, const char* seconds,
                            const char* key) {
  char* argv[16];
  int n = 0;
  argv[n++] = (char*)tool;
  argv[n++] = "render";
  argv[n++] = (char*)g_demo;
  argv[n++] = "-o";
  argv[n++] = (char*)out;
  argv[n++] = "--quiet";
  if (at) {
    argv[n++] = "--at";
    argv[n++] = (char*)at;
  }
  if (seconds) {
    argv[n++] = "--seconds";
    argv[n++] = (char*)seconds;
  }
  if (key) {
    argv[n++] = "--key";
    argv[n++] = (char*)key;
  }
  argv[n] = NULL;
  CHECK(Run(argv) == 0);
}

static void ExpectFrameLikeRender(tolp_playback* p, const char* tool, const char* work,
                                  double seconds, const char* key) {
  char at[32], out[4096];
  snprintf(at, sizeof at, "%g", seconds);
  snprintf(out, sizeof out, "%s/frame_%g_%d.png", work, seconds, key ? 1 : 0);
  RenderReference(tool, out, at, NULL, key);
  unsigned char* expected = ReadPngRgb(out);
  CHECK(expected != NULL);
  CHECK(tolp_advance(p, (int64_t)(seconds * 1e6 + 0.5), 0, NULL) == TOLP_OK);
  CHECK(tolp_take_frame(p, NULL) == TOLP_OK);
  const uint8_t* rgb = tolp_frame_rgb(p);
  const uint8_t* indices = tolp_frame_indices(p);
  const uint8_t* palette = tolp_frame_palette(p);
  const uint32_t* rgba = tolp_frame_rgba(p);
  CHECK(rgb && indices && palette && rgba);
  if (expected && rgb) {
    size_t differing = 0;
    for (size_t i = 0; i < PIXELS * 3; ++i) differing += expected[i] != rgb[i];
    if (differing)
      fprintf(stderr, "at %g s: %zu bytes differ from the render\n", seconds, differing);
    CHECK(differing == 0);
    /* The indices and palette are the same picture, and so are the RGBA words. */
    size_t inconsistent = 0;
    for (size_t i = 0; i < PIXELS; ++i) {
      const uint8_t* c = palette + 3 * (indices[i] & 15);
      const uint32_t word = rgba[i];
      inconsistent += c[0] != rgb[3 * i] || c[1] != rgb[3 * i + 1] || c[2] != rgb[3 * i + 2] ||
                      (word & 0xff) != c[0] || ((word >> 8) & 0xff) != c[1] ||
                      ((word >> 16) & 0xff) != c[2] || (word >> 24) != 0xff;
    }
    CHECK(inconsistent == 0);
  }
  free(expected);
}

/* A seek of `p` by `timeline` to `seconds` shows the frame `tolp render --at` writes for it. */
static void ExpectSeekLikeRender(tolp_timeline* timeline, tolp_playback* p, const char* tool,
                                 const char* work, const char* at, const char* key) {
  char out[4096];
  snprintf(out, sizeof out, "%s/seek_%s_%d.png", work, at, key ? 1 : 0);
  RenderReference(tool, out, at, NULL, key);
  unsigned char* expected = ReadPngRgb(out);
  CHECK(expected != NULL);
  CHECK(tolp_timeline_seek(timeline, p, (int64_t)(atof(at) * 1e6 + 0.5)) == TOLP_OK);
  int changed = 0;
  CHECK(tolp_take_frame(p, &changed) == TOLP_OK);
  CHECK(changed == 1); /* a seek shows its frame whole */
  const uint8_t* rgb = tolp_frame_rgb(p);
  if (expected && rgb) {
    size_t differing = 0;
    for (size_t i = 0; i < PIXELS * 3; ++i) differing += expected[i] != rgb[i];
    if (differing)
      fprintf(stderr, "seek to %s s: %zu bytes differ from the render\n", at, differing);
    CHECK(differing == 0);
  }
  free(expected);
}

/* Seeks to 30 moments of the demo, in no order, with `key` (NULL: none) in the session and in the
 * render: each frame is `tolp render --at`'s, and the sound of the 0.4 s after it is the
 * render's track from the sample the seek reached. */
static void SeekSweep(const char* demo, const char* tool, const char* work, const char* key) {
  tolp_playback* p = tolp_new();
  CHECK(tolp_open_path(p, demo, NULL, 0) == TOLP_OK);
  tolp_timeline* timeline = tolp_timeline_new(p);
  CHECK(timeline != NULL);
  if (!timeline) {
    tolp_close(p);
    return;
  }
  if (key) CHECK(tolp_timeline_add_key(timeline, key) == TOLP_OK);
  int more = 1;
  while (more) CHECK(tolp_timeline_look_ahead(timeline, 1000000, &more) == TOLP_OK);
  const int64_t length = tolp_timeline_length_us(timeline);
  CHECK(length > 15000000);
  char wav[4096];
  snprintf(wav, sizeof wav, "%s/sweep_%d.wav", work, key ? 1 : 0);
  RenderReference(tool, wav, NULL, NULL, key);
  size_t count = 0;
  int16_t* track = ReadWavSamples(wav, &count);
  CHECK(track != NULL && count > 44100);
  unsigned seed = 17;
  for (int i = 0; i < 30 && track; ++i) {
    seed = seed * 1103515245u + 12345u;
    const int64_t t = (int64_t)((seed >> 8) % (unsigned)((length - 500000) / 1000)) * 1000 + 7;
    char at[32];
    snprintf(at, sizeof at, "%.6f", (double)t / 1e6);
    ExpectSeekLikeRender(timeline, p, tool, work, at, key);
    const int64_t from = tolp_samples_mixed(p);
    CHECK(tolp_advance(p, t + 400000, 0, NULL) == TOLP_OK);
    size_t n = 0;
    CHECK(tolp_take_audio(p, &n) == TOLP_OK);
    CHECK(n > 10000 && from >= 0 && (size_t)from + n <= count);
    if (n > 0 && from >= 0 && (size_t)from + n <= count) {
      const int same = memcmp(tolp_audio(p), track + from, n * sizeof(int16_t)) == 0;
      if (!same) fprintf(stderr, "the sound after a seek to %s s differs from the render\n", at);
      CHECK(same);
    }
  }
  free(track);
  tolp_timeline_free(timeline);
  tolp_close(p);
}

/* The timeline: its look-ahead to the end, seeks against the renderer's frames and track, a key
 * and the frame steps. */
static void TimelineRun(const char* demo, const char* tool, const char* work) {
  CHECK(tolp_timeline_new(NULL) == NULL);
  CHECK(tolp_timeline_look_ahead(NULL, 1000, NULL) == TOLP_ERROR_ARGUMENT);
  CHECK(tolp_timeline_length_us(NULL) == -1);
  tolp_playback* p = tolp_new();
  CHECK(tolp_timeline_new(p) == NULL); /* nothing loaded */
  CHECK(tolp_open_path(p, demo, NULL, 0) == TOLP_OK);
  tolp_timeline* timeline = tolp_timeline_new(p);
  CHECK(timeline != NULL);
  if (!timeline) {
    tolp_close(p);
    return;
  }
  CHECK(tolp_timeline_look_ahead(timeline, -1, NULL) == TOLP_ERROR_ARGUMENT);
  CHECK(strlen(tolp_timeline_last_error(timeline)) > 0);
  int more = 1, slices = 0;
  while (more && slices < 100000) {
    CHECK(tolp_timeline_look_ahead(timeline, 500000, &more) == TOLP_OK);
    ++slices;
  }
  CHECK(!more);
  const int64_t length = tolp_timeline_length_us(timeline);
  CHECK(length > 10000000);
  CHECK(tolp_timeline_looked_ahead_us(timeline) == length);
  CHECK(tolp_timeline_memory(timeline) > 0);

  /* Seeks back and forth. */
  ExpectSeekLikeRender(timeline, p, tool, work, "8.5", NULL);
  ExpectSeekLikeRender(timeline, p, tool, work, "2.25", NULL);
  ExpectSeekLikeRender(timeline, p, tool, work, "12", NULL);

  /* The sound after a seek is the render's track from the sample reached. */
  char wav[4096];
  snprintf(wav, sizeof wav, "%s/timeline.wav", work);
  RenderReference(tool, wav, NULL, "8", NULL);
  size_t count = 0;
  int16_t* track = ReadWavSamples(wav, &count);
  CHECK(track != NULL && count == 352800);
  CHECK(tolp_timeline_seek(timeline, p, 5300000) == TOLP_OK);
  const int64_t from = tolp_samples_mixed(p);
  CHECK(tolp_advance(p, 7000000, 0, NULL) == TOLP_OK);
  size_t n = 0;
  CHECK(tolp_take_audio(p, &n) == TOLP_OK);
  CHECK(n > 44100 && from > 0 && (size_t)from + n <= count);
  if (track && n > 0 && (size_t)from + n <= count) {
    CHECK(memcmp(tolp_audio(p), track + from, n * sizeof(int16_t)) == 0);
  }
  free(track);

  /* A key: into the log, a seek after it is the render with --key, a cut drops it. */
  CHECK(tolp_timeline_add_key(timeline, "nonsense") == TOLP_ERROR_KEY);
  CHECK(tolp_timeline_add_key(timeline, NULL) == TOLP_ERROR_ARGUMENT);
  CHECK(tolp_timeline_add_key(timeline, "11:space:0.5") == TOLP_OK);
  CHECK(tolp_timeline_key_count(timeline) == 1);
  int64_t at = 0, hold = 0;
  int code = -1;
  CHECK(tolp_timeline_key_at(timeline, 0, &at, &hold, &code) == TOLP_OK);
  CHECK(at == 11000000 && hold == 500000 && code == tolp_key_code("space"));
  CHECK(tolp_timeline_key_at(timeline, 1, &at, &hold, &code) == TOLP_ERROR_ARGUMENT);
  CHECK(tolp_timeline_length_us(timeline) == -1); /* the course after the key is looked at again */
  ExpectSeekLikeRender(timeline, p, tool, work, "13.3", "11:space:0.5");
  CHECK(tolp_timeline_cut_keys_after(timeline, 10000000) == TOLP_OK);
  CHECK(tolp_timeline_key_count(timeline) == 0);

  /* A live key while playing, held until it is let go. */
  CHECK(tolp_timeline_seek(timeline, p, 11000000) == TOLP_OK);
  CHECK(tolp_timeline_key(timeline, p, tolp_key_code("space"), 1) == TOLP_OK);
  CHECK(tolp_timeline_key_at(timeline, 0, &at, &hold, &code) == TOLP_OK);
  CHECK(hold == -1);
  CHECK(tolp_advance(p, 11200000, 0, NULL) == TOLP_OK);
  CHECK(tolp_timeline_key(timeline, p, tolp_key_code("space"), 0) == TOLP_OK);
  CHECK(tolp_timeline_key_at(timeline, 0, &at, &hold, &code) == TOLP_OK);
  CHECK(hold > 0);
  /* The handle's own log, cut after a moment before the key: the session has it no more. */
  const char* logged = tolp_session_json(p, NULL, 0);
  CHECK(logged != NULL && strstr(logged, "space") != NULL);
  CHECK(tolp_cut_keys_after(p, 11500000) == TOLP_OK);
  logged = tolp_session_json(p, NULL, 0);
  CHECK(logged != NULL && strstr(logged, "space") != NULL);
  CHECK(tolp_cut_keys_after(p, 10000000) == TOLP_OK);
  logged = tolp_session_json(p, NULL, 0);
  CHECK(logged != NULL && strstr(logged, "space") == NULL);
  CHECK(tolp_cut_keys_after(NULL, 0) == TOLP_ERROR_ARGUMENT);
  CHECK(tolp_timeline_key(timeline, p, 9999, 1) == TOLP_ERROR_KEY);
  CHECK(tolp_timeline_key(timeline, NULL, 0, 1) == TOLP_ERROR_ARGUMENT);

  /* Frame steps: changes in order, each one the frame the renderer shows then. */
  more = 1;
  while (more) CHECK(tolp_timeline_look_ahead(timeline, 500000, &more) == TOLP_OK);
  const int64_t first = tolp_timeline_next_change(timeline, 5000000);
  const int64_t second = tolp_timeline_next_change(timeline, first);
  CHECK(first > 5000000 && second > first);
  CHECK(tolp_timeline_previous_change(timeline, second) == first);
  CHECK(tolp_timeline_previous_change(timeline, 0) == -1);
  char at_text[32];
  snprintf(at_text, sizeof at_text, "%.6f", (double)second / 1e6);
  ExpectSeekLikeRender(timeline, p, tool, work, at_text, NULL);

  /* A playback of another file is refused. */
  tolp_playback* other = tolp_new();
  static const uint8_t junk[] = "not a presentation";
  CHECK(tolp_open_bytes(other, junk, sizeof junk, NULL, 0) == TOLP_ERROR_LOAD);
  CHECK(tolp_timeline_seek(timeline, other, 0) == TOLP_ERROR_NOT_LOADED);
  tolp_close(other);

  tolp_timeline_free(timeline);
  tolp_timeline_free(NULL);
  tolp_close(p);
}

/* The saved state of a handle, copied (NULL when it cannot be saved). */
static uint8_t* StateOf(tolp_playback* p, size_t* size) {
  const uint8_t* data = NULL;
  *size = 0;
  if (tolp_save_state(p, &data, size) != TOLP_OK) return NULL;
  uint8_t* copy = malloc(*size);
  if (copy) memcpy(copy, data, *size);
  return copy;
}

/* Sessions and state files: a run with keys saved as a session replays as the same run in
 * another handle opened with other options; a session of another presentation, and a damaged
 * state file, are refused; a state file restores its run with its options. */
static void Sessions(const char* demo) {
  if (!(tolp_features() & TOLP_FEATURE_SESSIONS)) return;
  const char* options[] = {"-n"};
  tolp_playback* played = tolp_new();
  CHECK(tolp_open_path(played, demo, options, 1) == TOLP_OK);
  CHECK(tolp_schedule_key(played, "1.000001:space") == TOLP_OK);
  CHECK(tolp_schedule_key(played, "2.5:enter:0.3") == TOLP_OK);
  CHECK(tolp_advance(played, 4000000, 0, NULL) == TOLP_OK);
  const char* json = tolp_session_json(played, NULL, 0);
  CHECK(json != NULL);
  if (!json) return;
  char* session = strdup(json);
  CHECK(strstr(session, "\"schema\": \"tolp-session/1\"") != NULL);
  CHECK(strstr(session, tolp_sha256(played)) != NULL);
  CHECK(strstr(session, "\"file\": \"demo.tlp\"") != NULL);
  CHECK(strstr(session, "\"script\": [\"-n\"]") != NULL);
  CHECK(strstr(session, "{\"at\": 1.000001, \"key\": \"space\", \"hold\": 0.1}") != NULL);
  CHECK(strstr(session, "{\"at\": 2.5, \"key\": \"enter\", \"hold\": 0.3}") != NULL);
  size_t want_size = 0;
  uint8_t* want = StateOf(played, &want_size);

  tolp_playback* replay = tolp_new();
  CHECK(tolp_open_path(replay, demo, NULL, 0) == TOLP_OK);
  int64_t position = 0;
  CHECK(tolp_load_session(replay, session, strlen(session), &position) == TOLP_OK);
  CHECK(position == tolp_now_us(played));
  CHECK(tolp_advance(replay, 4000000, 0, NULL) == TOLP_OK);
  size_t got_size = 0;
  uint8_t* got = StateOf(replay, &got_size);
  CHECK(want && got && got_size == want_size && memcmp(got, want, want_size) == 0);
  free(got);

  /* Of another presentation: its digest changed. */
  char* foreign = strdup(session);
  char* digest = strstr(foreign, tolp_sha256(played));
  if (digest) digest[0] = digest[0] == '0' ? '1' : '0';
  CHECK(tolp_load_session(replay, foreign, strlen(foreign), NULL) == TOLP_ERROR_SESSION);
  const char* refused = "this session is of another presentation: demo.tlp (SHA-256 ";
  CHECK(strncmp(tolp_last_error(replay), refused, strlen(refused)) == 0);
  CHECK(tolp_load_session(replay, "{}", 2, NULL) == TOLP_ERROR_SESSION);
  CHECK(strstr(tolp_last_error(replay), "not a session file") != NULL);
  free(foreign);

  /* Live keys are logged with their hold, a release while paused too. */
  const int64_t pressed = tolp_now_us(played);
  CHECK(tolp_key(played, tolp_key_code("f3"), 1) == TOLP_OK);
  CHECK(tolp_advance(played, 4500000, 0, NULL) == TOLP_OK);
  const int64_t released = tolp_now_us(played);
  CHECK(tolp_set_paused(played, 1) == TOLP_OK);
  CHECK(tolp_key(played, tolp_key_code("f3"), 0) == TOLP_OK);
  CHECK(tolp_set_paused(played, 0) == TOLP_OK);
  CHECK(tolp_advance(played, 5000000, 0, NULL) == TOLP_OK);
  json = tolp_session_json(played, NULL, 0);
  char digits[16], f3[96];
  snprintf(digits, sizeof digits, "%06d", (int)(released - pressed));
  for (size_t n = strlen(digits); n > 0 && digits[n - 1] == '0';) digits[--n] = '\0';
  snprintf(f3, sizeof f3, "\"key\": \"f3\", \"hold\": 0.%s}", digits);
  CHECK(released - pressed > 0 && released - pressed < 1000000);
  CHECK(json && strstr(json, f3) != NULL);
  const char* given[] = {"7:q"};
  json = tolp_session_json(played, given, 1);
  CHECK(json && strstr(json, "{\"at\": 7, \"key\": \"q\", \"hold\": 0.1}") && !strstr(json, "f3"));

  /* State files. */
  const uint8_t* file = NULL;
  size_t file_size = 0;
  CHECK(tolp_state_file(played, &file, &file_size) == TOLP_OK && file_size > 80);
  uint8_t* copy = malloc(file_size);
  if (copy && file) {
    memcpy(copy, file, file_size);
    CHECK(memcmp(copy + 16, tolp_sha256(played), 64) == 0); /* the digest, readable */
    free(want);
    want = StateOf(played, &want_size);
    tolp_playback* restored = tolp_new();
    CHECK(tolp_open_path(restored, demo, NULL, 0) == TOLP_OK); /* other options: "-n" comes back */
    CHECK(tolp_load_state_file(restored, copy, file_size) == TOLP_OK);
    got = StateOf(restored, &got_size);
    CHECK(want && got && got_size == want_size && memcmp(got, want, want_size) == 0);
    free(got);
    json = tolp_session_json(restored, NULL, 0);
    CHECK(json && strstr(json, "\"script\": [\"-n\"]") && strstr(json, "\"key\": \"f3\""));
    copy[file_size / 2] ^= 0x40;
    CHECK(tolp_load_state_file(restored, copy, file_size) == TOLP_ERROR_STATE);
    CHECK(strstr(tolp_last_error(restored), "the state file is damaged") != NULL);
    CHECK(tolp_load_state_file(restored, (const uint8_t*)session, strlen(session)) ==
          TOLP_ERROR_STATE);
    CHECK(strstr(tolp_last_error(restored), "not a state file") != NULL);
    tolp_close(restored);
  }
  free(copy);
  free(want);
  free(session);
  tolp_close(replay);
  tolp_close(played);
}

/* When the run can next change: advancing to any time before it runs no statement and leaves
 * the frame as it was; it stands at INT64_MAX while paused, once ended and with nothing loaded. */
static void NextChange(const char* demo) {
  CHECK(tolp_next_change_us(NULL) == INT64_MAX && tolp_sounding(NULL) == 0);
  tolp_playback* p = tolp_new();
  CHECK(tolp_next_change_us(p) == INT64_MAX && tolp_sounding(p) == 0);
  CHECK(tolp_open_path(p, demo, NULL, 0) == TOLP_OK);
  int64_t longest = 0;
  int sounded = 0;
  for (int64_t t = 0; t < 12000000; t += 50000) {
    int changed = -1;
    CHECK(tolp_advance(p, t, 0, NULL) == TOLP_OK);
    CHECK(tolp_take_frame(p, &changed) == TOLP_OK);
    sounded |= tolp_sounding(p);
    const int64_t next = tolp_next_change_us(p);
    CHECK(next != INT64_MAX && next >= tolp_now_us(p));
    if (next - 1 <= t) continue;
    uint64_t steps = 7;
    CHECK(tolp_advance(p, next - 1, 0, &steps) == TOLP_OK);
    CHECK(steps == 0);
    CHECK(tolp_take_frame(p, &changed) == TOLP_OK && changed == 0);
    CHECK(tolp_next_change_us(p) >= next);
    if (next - t > longest) longest = next - t;
  }
  CHECK(sounded);               /* the hum */
  CHECK(longest > 500000);      /* the title held for a second */
  CHECK(tolp_set_paused(p, 1) == TOLP_OK);
  CHECK(tolp_next_change_us(p) == INT64_MAX);
  CHECK(tolp_set_paused(p, 0) == TOLP_OK);
  CHECK(tolp_next_change_us(p) != INT64_MAX);
  CHECK(tolp_schedule_key(p, "12.5:space") == TOLP_OK);
  CHECK(tolp_advance(p, 60000000, 0, NULL) == TOLP_OK);
  CHECK(tolp_ended(p) && tolp_next_change_us(p) == INT64_MAX);
  tolp_close(p);
}

static int WholeRun(const char* demo, const char* tool, const char* work) {
  g_demo = demo;
  mkdir(work, 0755);

  CHECK(strlen(tolp_version()) > 0);
  CHECK(tolp_open_path(NULL, demo, NULL, 0) == TOLP_ERROR_ARGUMENT);
  CHECK(tolp_advance(NULL, 0, 0, NULL) == TOLP_ERROR_ARGUMENT);
  CHECK(tolp_info_json(NULL) == NULL);
  tolp_close(NULL);

  tolp_playback* p = tolp_new();
  CHECK(p != NULL);
  /* Nothing loaded yet. */
  CHECK(!tolp_loaded(p));
  CHECK(tolp_advance(p, 1000000, 0, NULL) == TOLP_ERROR_NOT_LOADED);
  CHECK(tolp_take_frame(p, NULL) == TOLP_ERROR_NOT_LOADED);
  CHECK(tolp_info_json(p) == NULL);
  CHECK(strlen(tolp_last_error(p)) > 0);

  /* Files that are not presentations. */
  CHECK(tolp_open_path(p, "/nonexistent/demo.tlp", NULL, 0) == TOLP_ERROR_IO);
  CHECK(strstr(tolp_last_error(p), "cannot read") != NULL);
  CHECK(tolp_open_path(p, work, NULL, 0) == TOLP_ERROR_IO); /* a directory */
  const uint8_t junk[] = "TOLP but nothing else of a header";
  CHECK(tolp_open_bytes(p, junk, sizeof junk, NULL, 0) == TOLP_ERROR_LOAD);
  CHECK(strstr(tolp_last_error(p), " at offset ") != NULL);
  CHECK(tolp_last_error_offset(p) >= 0);
  CHECK(tolp_open_bytes(p, NULL, 0, NULL, 0) == TOLP_ERROR_LOAD);
  CHECK(tolp_open_bytes(p, NULL, 5, NULL, 0) == TOLP_ERROR_ARGUMENT);
  CHECK(!tolp_loaded(p));

  /* The demo, cut short at every 997th length and damaged byte by byte: refused or played, never
   * more. */
  size_t size = 0;
  unsigned char* bytes = ReadFile(demo, &size);
  CHECK(bytes != NULL && size > 1000);
  for (size_t cut = 0; bytes && cut < size; cut += 997) {
    const int status = tolp_open_bytes(p, bytes, cut, NULL, 0);
    CHECK(status == TOLP_OK || status == TOLP_ERROR_LOAD);
    if (status == TOLP_OK) CHECK(tolp_advance(p, 2000000, 100000, NULL) == TOLP_OK);
  }

  /* Opened from bytes: the same description as from the path but for the name. */
  CHECK(tolp_open_bytes(p, bytes, size, NULL, 0) == TOLP_OK);
  CHECK(tolp_loaded(p));
  CHECK(strstr(tolp_info_json(p), "\"file\":\"\"") != NULL);
  char sha_of_bytes[65];
  snprintf(sha_of_bytes, sizeof sha_of_bytes, "%s", tolp_sha256(p));
  CHECK(strlen(sha_of_bytes) == 64);

  const char* options[] = {"-x"};
  CHECK(tolp_open_path(p, demo, options, 0) == TOLP_OK);
  CHECK(tolp_open_path(p, demo, NULL, 1) == TOLP_ERROR_ARGUMENT);
  CHECK(tolp_open_path(p, demo, NULL, 0) == TOLP_OK);
  const char* info = tolp_info_json(p);
  CHECK(info && strstr(info, "\"header\":{\"first_number\"") != NULL);
  CHECK(info && strstr(info, demo) != NULL);
  CHECK(strcmp(tolp_sha256(p), sha_of_bytes) == 0);
  const char* check = tolp_check_json(p);
  CHECK(check && check[0] == '[');

  /* Frames against the renderer, in order, and again after a restart. */
  ExpectFrameLikeRender(p, tool, work, 2, NULL);
  ExpectFrameLikeRender(p, tool, work, 8, NULL);
  int changed = -1;
  CHECK(tolp_take_frame(p, &changed) == TOLP_OK);
  CHECK(changed == 1); /* the last take compared nothing */
  CHECK(tolp_take_frame(p, &changed) == TOLP_OK);
  CHECK(changed == 0); /* nothing ran since */
  CHECK(tolp_advance(p, 8500000, 0, NULL) == TOLP_OK);
  CHECK(tolp_take_frame(p, &changed) == TOLP_OK);
  CHECK(changed == 1); /* the ball moved */
  CHECK(tolp_restart(p) == TOLP_OK);
  CHECK(tolp_now_us(p) <= 0);
  ExpectFrameLikeRender(p, tool, work, 2, NULL);

  /* Keys as render --key reads them. */
  CHECK(tolp_schedule_key(p, "nonsense") == TOLP_ERROR_KEY);
  CHECK(strstr(tolp_last_error(p), "--key nonsense") != NULL);
  CHECK(tolp_schedule_key(p, "1:ctrl") == TOLP_ERROR_KEY);
  CHECK(tolp_schedule_key(p, NULL) == TOLP_ERROR_ARGUMENT);
  CHECK(tolp_key_code("space") >= 0 && tolp_key_code("space") < 256);
  CHECK(tolp_key_code("F10") == tolp_key_code("f10"));
  CHECK(tolp_key_code("a") == 256 + 'a');
  CHECK(tolp_key_code("f11") == -1 && tolp_key_code("") == -1 && tolp_key_code(NULL) == -1);
  CHECK(tolp_restart(p) == TOLP_OK);
  CHECK(tolp_schedule_key(p, "3:space:0.5") == TOLP_OK);
  ExpectFrameLikeRender(p, tool, work, 6, "3:space:0.5");

  /* The sound track of the first 10 s against render's WAV. */
  char wav[4096];
  snprintf(wav, sizeof wav, "%s/sound.wav", work);
  RenderReference(tool, wav, NULL, "10", NULL);
  size_t expected_count = 0;
  int16_t* expected = ReadWavSamples(wav, &expected_count);
  CHECK(expected != NULL && expected_count == 441000);
  CHECK(tolp_restart(p) == TOLP_OK);
  int16_t* track = malloc(sizeof(int16_t) * 500000);
  size_t have = 0;
  for (int64_t t = 100000; have < 441000 && t <= 20000000; t += 100000) {
    CHECK(tolp_advance(p, t, 0, NULL) == TOLP_OK);
    size_t n = 0;
    CHECK(tolp_take_audio(p, &n) == TOLP_OK);
    if (n > 500000 - have) n = 500000 - have;
    memcpy(track + have, tolp_audio(p), n * sizeof(int16_t));
    have += n;
  }
  CHECK(have >= 441000);
  if (expected && have >= 441000) CHECK(memcmp(track, expected, 441000 * sizeof(int16_t)) == 0);
  free(track);
  free(expected);

  /* Paused, the clock stands. */
  CHECK(tolp_restart(p) == TOLP_OK);
  CHECK(tolp_advance(p, 1000000, 0, NULL) == TOLP_OK);
  const int64_t before = tolp_now_us(p);
  CHECK(tolp_set_paused(p, 1) == TOLP_OK && tolp_paused(p));
  CHECK(tolp_advance(p, 3000000, 0, NULL) == TOLP_OK);
  CHECK(tolp_now_us(p) == before);
  CHECK(tolp_set_paused(p, 0) == TOLP_OK && !tolp_paused(p));

  /* Save states. */
  const uint8_t* state = NULL;
  size_t state_size = 0;
  if (tolp_features() & TOLP_FEATURE_SAVE_STATE) {
    CHECK(tolp_save_state(p, &state, &state_size) == TOLP_OK && state_size > 0);
    CHECK(tolp_restore_state(p, state, state_size) == TOLP_OK);
    CHECK(tolp_restore_state(p, junk, sizeof junk) == TOLP_ERROR_STATE);
  } else {
    CHECK(tolp_save_state(p, &state, &state_size) == TOLP_ERROR_NOT_SUPPORTED);
    CHECK(state == NULL && state_size == 0);
    CHECK(strstr(tolp_last_error(p), "not supported") != NULL);
    CHECK(tolp_restore_state(p, junk, sizeof junk) == TOLP_ERROR_NOT_SUPPORTED);
  }
  CHECK(tolp_save_state(p, NULL, &state_size) == TOLP_ERROR_ARGUMENT);

  Sessions(demo);
  NextChange(demo);

  tolp_close(p);
  free(bytes);
  TimelineRun(demo, tool, work);
  SeekSweep(demo, tool, work, NULL);
  SeekSweep(demo, tool, work, "11.5:space:0.3");
  if (failures) fprintf(stderr, "%d checks failed\n", failures);
  return failures ? 1 : 0;
}

/* The RGB frames at every half second up to `count` and the sound, of a handle stepped alone. */
typedef struct {
  unsigned char* frames;
  int16_t* sound;
  size_t samples;
} Record;

static void Step(tolp_playback* p, int k, Record* run) {
  CHECK(tolp_advance(p, (int64_t)k * 500000, 0, NULL) == TOLP_OK);
  CHECK(tolp_take_frame(p, NULL) == TOLP_OK);
  memcpy(run->frames + (size_t)k * PIXELS * 3, tolp_frame_rgb(p), PIXELS * 3);
  size_t n = 0;
  CHECK(tolp_take_audio(p, &n) == TOLP_OK);
  int16_t* bigger = realloc(run->sound, (run->samples + n + 1) * sizeof(int16_t));
  if (!bigger) return;
  run->sound = bigger;
  memcpy(run->sound + run->samples, tolp_audio(p), n * sizeof(int16_t));
  run->samples += n;
}

static int Interleaved(const char* demo) {
  enum { kSteps = 24 };
  const char* keys[2] = {"2:space", "5:enter"};
  Record alone[2], together[2];
  for (int i = 0; i < 2; ++i) {
    alone[i] = (Record){malloc(kSteps * PIXELS * 3), NULL, 0};
    together[i] = (Record){malloc(kSteps * PIXELS * 3), NULL, 0};
    tolp_playback* p = tolp_new();
    CHECK(tolp_open_path(p, demo, NULL, 0) == TOLP_OK);
    CHECK(tolp_schedule_key(p, keys[i]) == TOLP_OK);
    for (int k = 0; k < kSteps; ++k) Step(p, k, &alone[i]);
    tolp_close(p);
  }
  tolp_playback* a = tolp_new();
  tolp_playback* b = tolp_new();
  CHECK(tolp_open_path(a, demo, NULL, 0) == TOLP_OK);
  CHECK(tolp_schedule_key(a, keys[0]) == TOLP_OK);
  CHECK(tolp_open_path(b, demo, NULL, 0) == TOLP_OK);
  CHECK(tolp_schedule_key(b, keys[1]) == TOLP_OK);
  for (int k = 0; k < kSteps; ++k) {
    Step(a, k, &together[0]);
    Step(b, k, &together[1]);
  }
  tolp_close(b);
  tolp_close(a);
  for (int i = 0; i < 2; ++i) {
    CHECK(memcmp(alone[i].frames, together[i].frames, kSteps * PIXELS * 3) == 0);
    CHECK(alone[i].samples == together[i].samples);
    if (alone[i].samples == together[i].samples && alone[i].samples > 0) {
      CHECK(memcmp(alone[i].sound, together[i].sound, alone[i].samples * 2) == 0);
    }
  }
  if (failures) fprintf(stderr, "%d checks failed\n", failures);
  return failures ? 1 : 0;
}

int main(int argc, char** argv) {
  if (argc == 3 && strcmp(argv[1], "--interleaved") == 0) return Interleaved(argv[2]);
  if (argc != 4) {
    fprintf(stderr, "usage: %s DEMO.tlp TOLP WORKDIR | --interleaved DEMO.tlp\n", argv[0]);
    return 2;
  }
  return WholeRun(argv[1], argv[2], argv[3]);
}
