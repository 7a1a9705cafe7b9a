/* The library's entry points beside the 61 the demo binds (sample/binding/playback_procs.h), in
 * the same form: TAVRINE_PROC(result, name, (parameters), (arguments)), one a line. The checks
 * that the built library exports exactly its entry points read both lists (tests/library/exports,
 * tests/windows), and tests/abi checks each line against tavrine.h. No include guard: each user
 * defines TAVRINE_PROC, includes the file and undefines it. */
TAVRINE_PROC(OpusSource*, OpusSource_CreateFromFile, (const TavrineChar16* path, uint32_t flags), (path, flags))
TAVRINE_PROC(OpusSource*, OpusSource_CreateFromFileUtf8, (const char* path, uint32_t flags), (path, flags))
TAVRINE_PROC(OpusSource*, OpusSource_CreateFromMemory, (const void* data, int64_t bytes, uint32_t flags), (data, bytes, flags))
TAVRINE_PROC(OpusSource*, OpusSource_CreateFromIo, (const OpusIoCallbacks* io, void* stream, uint32_t flags), (io, stream, flags))
TAVRINE_PROC(void, OpusSource_Destroy, (OpusSource* source), (source))
TAVRINE_PROC(int32_t, OpusSource_GetState, (OpusSource* source), (source))
TAVRINE_PROC(const char*, OpusSource_GetError, (OpusSource* source), (source))
TAVRINE_PROC(int64_t, OpusSource_GetTotalSamples, (OpusSource* source), (source))
TAVRINE_PROC(const TavrineChar16*, OpusSource_GetTag, (OpusSource* source, const char* key), (source, key))
TAVRINE_PROC(int32_t, Opus_SetSourceCallback, (void (*onLoaded)(OpusSource* source, int32_t ok, void* user), void* user), (onLoaded, user))
TAVRINE_PROC(int32_t, OpusPlayer_LoadSource, (OpusPlayer* player, OpusSource* source), (player, source))
TAVRINE_PROC(int32_t, OpusCrossfade_PlaySource, (OpusCrossfade* crossfade, OpusSource* source, int32_t flags), (crossfade, source, flags))
TAVRINE_PROC(int32_t, OpusCrossfade_CrossfadeToSource, (OpusCrossfade* crossfade, OpusSource* source, int32_t durationMs, int32_t flags), (crossfade, source, durationMs, flags))
TAVRINE_PROC(int32_t, OpusSePool_PlaySource, (OpusSource* source, float volume), (source, volume))
