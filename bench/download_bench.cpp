// The download benchmark's own side. scripts/bench download runs the emulator (sign-in, catalogue,
// file lists) with its content base on nghttpd, and the reference client, around it.
//
//   bench_download ours TENANT_JSON PRODUCT_ID LIBRARY_DIR
//       HOOK for the project's side: a real ProductManager in a sandbox HOME, signed in to the tenant
//       (TENANT_JSON: the emulator's tenant info, with base, caFile, email, password), with the family's
//       library in LIBRARY_DIR, queueDownload (PRODUCT_ID), the message loop pumped until the batch has
//       finished (queue, job, streaming writes, commit, the per-attempt sync, the verification after).
//       Prints "files N", "bytes N", "peak_kb N" and exits 0. Not built yet: exits 3.

#include <iostream>
#include <string>
#include <vector>

int main (int argc, char** argv)
{
    const std::vector<std::string> args (argv + 1, argv + argc);

    if (args.size() == 4 && args[0] == "ours")
    {
        std::cout << "not_implemented 1\n";
        return 3;
    }

    std::cerr << "usage: bench_download ours TENANT_JSON PRODUCT_ID LIBRARY_DIR\n";
    return 2;
}
