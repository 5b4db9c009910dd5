/** The compressor of every frame's image data, as vireloop-cli's --method. */
export type Method = "zlib" | "7zip" | "zopfli" | "libdeflate";

/** Why a conversion failed. */
export type ErrorKind =
  | "InvalidSettings" | "InputUnreadable" | "InputInvalid" | "OutputFailed" | "NoMemory"
  | "Cancelled" | "TemporaryFile" | "InputChanged" | "OutputMismatch" | "Internal";

export interface ConvertOptions {
  /** How hard to work for a smaller file: 1 (default), 2 or 3. */
  level?: number;
  /** Default "7zip". */
  method?: Method;
  /** Join identical consecutive frames, adding their delays. Default false. */
  mergeFrames?: boolean;
  /** Passes of 7zip or iterations of zopfli. Default 15. */
  iterations?: number;
  /** Keep the GIF's palette order. Default false. */
  keepPalette?: boolean;
  /** Threads of a threaded build; 0 every core. The output does not depend on it. */
  threads?: number;
  /** A conversion that would need more bytes of memory than this fails with NoMemory. */
  memoryBudget?: number;
  /** Called as frames are written. */
  onProgress?: (done: number, total: number) => void;
  /** Called with each thing a successful conversion did other than asked. */
  onWarning?: (warning: string) => void;
}

/** A failed conversion: message is the tool's reason. */
export class VireloopError extends Error {
  readonly kind: ErrorKind;
  readonly reason: string;
  /** The text the desktop program shows for it, may be empty. */
  readonly appMessage: string;
}

/** Converts the GIF in gifBytes; resolves to the whole PNG file. */
export function convert(gifBytes: Uint8Array | ArrayBuffer, options?: ConvertOptions): Promise<Uint8Array>;

/** The version of the converter. */
export function version(): Promise<string>;
