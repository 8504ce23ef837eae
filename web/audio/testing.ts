/** Drains a capture stream, keeping the chunks that came before any failure. */
export async function collect(stream: AsyncIterable<Uint8Array>) {
  const chunks: number[][] = [];
  try {
    for await (const c of stream) chunks.push(Array.from(c));
    return { chunks, error: undefined as unknown };
  } catch (error) {
    return { chunks, error };
  }
}
