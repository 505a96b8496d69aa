#include "../contract/CryptoContract.h"
#include "platform/win32/CngCrypto.h"

std::unique_ptr<tolvane::Crypto> tolvane::contract::makeCrypto() {
    return std::make_unique<CngCrypto>();
}
