// Build-time generator of the built-in RSA key table:
//   rsa_key_table_generator <key file.pem> <output.cpp>
// Refuses (exit status 1, the reason on standard error) a file that does not
// hold exactly twenty distinct odd 1024-bit RSA moduli with exponent 65537.

#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

#include "crypto/tools/rsa_key_file.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: rsa_key_table_generator <key file.pem> <output.cpp>\n";
    return 2;
  }
  const std::filesystem::path input_path = argv[1];
  const std::filesystem::path output_path = argv[2];
  const std::string label = "ARDO_RSA_KEY_FILE " + input_path.string() + ": ";

  std::ifstream input(input_path, std::ios::binary);
  if (!input) {
    std::cerr << label << "cannot be read\n";
    return 1;
  }
  std::string text;
  char buffer[4096];
  while (input.read(buffer, sizeof(buffer)) || input.gcount() > 0) {
    text.append(buffer, static_cast<std::size_t>(input.gcount()));
    if (text.size() > rsa_key_file::kMaxFileBytes) break;
  }

  const rsa_key_file::ParseResult parsed = rsa_key_file::ParseKeyFile(text);
  if (parsed.error) {
    std::cerr << label << *parsed.error << "\n";
    return 1;
  }

  // Write beside the target and rename, so that a failed run leaves no table.
  const std::filesystem::path temporary = output_path.string() + ".tmp";
  {
    std::ofstream output(temporary, std::ios::binary | std::ios::trunc);
    output << rsa_key_file::TableSource(parsed.keys, input_path.filename().string());
    if (!output) {
      std::cerr << "rsa_key_table_generator: cannot write " << temporary << "\n";
      return 1;
    }
  }
  std::error_code error;
  std::filesystem::rename(temporary, output_path, error);
  if (error) {
    std::cerr << "rsa_key_table_generator: cannot write " << output_path << ": " << error.message()
              << "\n";
    return 1;
  }
  return 0;
}
