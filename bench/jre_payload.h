// The realistic payload of the extraction and download benchmarks: a JRE image made with jlink
// from the system JDK (about 70 MB as a tar), as a tar compressed to .lzma with xz for the standard
// tools and as one of our signed .p2.l2 archives. Built once and cached; benchmark code only.
#pragma once

#include <functional>
#include <string>

// Fills cache with jre/ (jlink), jre.tar, jre.tar.lzma, public.der and the signed archive under
// archive_name, then runs finish (more files of the caller's, may be empty), unless a complete
// cache for the same recipe and JDK is there already. *built tells whether it had to build.
bool PrepareJrePayload(const std::string& cache, const std::string& archive_name, bool* built,
                       const std::function<bool()>& finish = nullptr);
