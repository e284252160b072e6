// Files the page hands to the user: the browser saves them as downloads.

export const DOCX_TYPE = 'application/vnd.openxmlformats-officedocument.wordprocessingml.document';

// A file name from a title: no path or reserved characters, not too long.
export function safeName(title: string, fallback = '对话'): string {
  return title.replace(/[\\/:*?"<>|\s]+/g, '_').slice(0, 60) || fallback;
}

export function saveBlob(name: string, blob: Blob): void {
  const url = URL.createObjectURL(blob);
  const a = document.createElement('a');
  a.href = url;
  a.download = name;
  document.body.appendChild(a);
  a.click();
  a.remove();
  window.setTimeout(() => URL.revokeObjectURL(url), 10000);
}

export function base64Blob(data: string, type: string): Blob {
  const bin = atob(data);
  const bytes = new Uint8Array(bin.length);
  for (let i = 0; i < bin.length; i++) bytes[i] = bin.charCodeAt(i);
  return new Blob([bytes], { type });
}

// Files 打开 hands to the system's opener: documents only. Anything that
// the system would run (a script, a shortcut, a desktop entry) is offered
// as its folder and a download instead. The application checks the same list.
export const OPENABLE_EXTENSIONS = [
  'docx', 'doc', 'xlsx', 'xls', 'pptx', 'ppt', 'odt', 'ods', 'odp', 'rtf', 'wps', 'et', 'dps', 'pdf', 'ofd',
  'txt', 'md', 'markdown', 'csv', 'png', 'jpg', 'jpeg', 'gif', 'bmp', 'webp', 'tif', 'tiff',
];
export function isOpenableDocument(name: string): boolean {
  const m = /\.([A-Za-z0-9]+)$/.exec(name.trim());
  return !!m && OPENABLE_EXTENSIONS.includes(m[1].toLowerCase());
}
