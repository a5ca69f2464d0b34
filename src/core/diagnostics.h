// Diagnostic switches that test single pieces of the launcher on a target machine: the archive
// pipeline on a local file, the download with and without extraction, the processor-kind answer
// and the splash window. None reads the wrapper tail, writes a log file or touches an install.
// Main thread only.
#pragma once

// "--quillmarsh-extracttest": extracts "test.p2.l2" into "/tmp/test", checked against the public
// key built in with the CMake setting TESSARIN_EXTRACT_TEST_PUBLIC_KEY.
void ExtractTest();
// "--quillmarsh-downloadtest2": downloads a .p2.l2 stream and extracts it into "/tmp" (no key is
// configured, so an archive's signature is not checked).
void DownloadAndExtractTest(const char* url);
// "--quillmarsh-downloadtest": downloads the URL into "deleteme.tmp" in the current folder.
void DownloadTest(const char* url);
// "--test-macos-arch": prints "INTEL", exit status 0.
[[noreturn]] void TestMacosArch();
// "-TESTSPLASH": the splash demonstration with "qm_logo.png" from the current folder (about 13
// seconds), exit status 1.
[[noreturn]] void TestSplash();
