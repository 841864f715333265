// The platform movie players: Media Foundation's source reader first, a DirectShow filter graph
// second, for movies the library's own Theora decoder does not take. A Media Foundation movie is
// read frame by frame as IYUV on the library's own clock, with its sound track loaded as a
// separate sound through the Media Foundation sound converter. A DirectShow graph plays on its own
// clock, picture and sound, into the library's renderer filter (`D_CMovieRender`), whose newest
// frame the movie hands to its graph.
#pragma once

#include <cstdint>

#include "Main/DxMovie.h"

namespace ZiDaz {

// Set before the one MFStartup call of the process.
extern std::int32_t MediaFoundationStarted;

int OpenPlatformMovie(MovieHandleData* movie, const char16_t* path, int* width, int* height,
                      void* asyncContext);
int OpenMediaFoundationMovie(MovieHandleData* movie, const char16_t* path, int* width, int* height,
                             void* asyncContext);
int OpenDirectShowMovie(MovieHandleData* movie, const char16_t* path, int* width, int* height,
                        void* asyncContext);
int IsPlatformMoviePlaying(MovieHandleData* movie);
int GetPlatformMovieFrameCount(MovieHandleData* movie);
std::int64_t GetPlatformMovieFrameTimeUs(MovieHandleData* movie);
int PausePlatformMovie(MovieHandleData* movie);
int PlayPlatformMovie(MovieHandleData* movie, int playType, int resumeOnly);
int SeekPlatformMovieFrame(MovieHandleData* movie, int frame);
int SeekPlatformMovieMs(MovieHandleData* movie, int milliseconds);
int SetPlatformMovieVolume(MovieHandleData* movie, int volume);
int SetPlatformMoviePlayRate(MovieHandleData* movie, double rate);
int GetPlatformMoviePositionMs(MovieHandleData* movie);
int UpdatePlatformMovie(MovieHandleData* movie);
int ClosePlatformMovie(MovieHandleData* movie);
int EndPlatformMovies();

}  // namespace ZiDaz
