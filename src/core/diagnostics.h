// Diagnostic switches that test single pieces of the launcher on a target machine. None reads the
// wrapper tail, writes a log file or touches an install. Main thread only.
#pragma once

// "--quillmarsh-extracttest": extracts "test.p2.l2" into "/tmp/test" with the built-in key.
void ExtractTest();
// "--quillmarsh-downloadtest2": downloads a .p2.l2 stream and extracts it into "/tmp".
void DownloadAndExtractTest(const char* url);
// "--quillmarsh-downloadtest": downloads the URL into "deleteme.tmp".
void DownloadTest(const char* url);
// "--test-macos-arch": prints "INTEL", exit status 0.
[[noreturn]] void TestMacosArch();
// "-TESTSPLASH": the splash demonstration, exit status 1.
[[noreturn]] void TestSplash();
