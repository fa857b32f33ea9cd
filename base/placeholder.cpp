// Keeps the library non-empty until the first class lands.
namespace kt_base_detail { int placeholder = 0; }
