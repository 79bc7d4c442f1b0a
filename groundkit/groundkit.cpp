// Start and stop of the Groundkit library.
namespace groundkit {
}  // namespace groundkit
