/* An export list that is wrong on purpose, found before the library's own by the tests of
 * tests/abi: a name tavrine.h does not declare, a parameter and a result of the wrong type, and
 * every other entry point left out. */
/* clang-format off */
TAVRINE_EXPORT(int32_t, Opus_InternalInit, (void))
TAVRINE_EXPORT(int32_t, OpusPlayer_NotInTheHeader, (OpusPlayer* player))
TAVRINE_EXPORT(int32_t, OpusPlayer_SetVolume, (OpusPlayer* player, double volume))
TAVRINE_EXPORT(int32_t, OpusPlayer_GetVolume, (OpusPlayer* player))
/* clang-format on */
