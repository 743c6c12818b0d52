// The build cache of `zandrel build`: what a build learnt about a file,
// remembered under a key made from the file's content, so that a later
// build, of the same program or of another, need not learn it again.
//
// The cache lives in the user's cache directory ($XDG_CACHE_HOME/zandrel,
// else ~/.cache/zandrel), private to the user (mode 0700; one that is not is
// left unused). Each entry is one file KIND-KEY holding the line
// "zandrel-cache 1 KIND KEY", the payload, and the line "end MD5" with the
// MD5 of everything before it. An entry is written under a temporary name
// and renamed into place, so concurrent builds never see half an entry; it
// is used only when it is a regular file of this user that no one else may
// read or write, whole and for its key. Anything else is ignored, never
// trusted, and replaced when the build writes that entry anew. The Perl side
// (perl/scandeps.pl) reads and writes entries by the same rules.
#pragma once

#include <string>

/* The cache directory, made when missing; empty (after a note on standard
   error) when it cannot be made or is not private to the user, and empty
   without a word when caching is off (--no-cache). */
std::string cache_directory(bool enabled);

/* Where the cache directory is ($XDG_CACHE_HOME/zandrel, else
   ~/.cache/zandrel), made or not; empty when neither variable names an
   absolute directory. */
std::string cache_directory_path();

/* The payload of entry KIND-KEY of dir into *payload; false when there is
   none that can be trusted. */
bool cache_get(const std::string &dir, const std::string &kind, const std::string &key, std::string *payload);

/* Writes entry KIND-KEY of dir; a failure leaves the cache as it was (the
   build goes on without it). */
void cache_put(const std::string &dir, const std::string &kind, const std::string &key, const std::string &payload);
