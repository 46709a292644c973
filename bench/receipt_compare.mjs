// Encodes the receipt dumped by escpos_compare with
// @point-of-sale/receipt-printer-encoder and prints the median time in µs.
//   node receipt_compare.mjs MODULE_DIR RECEIPT_JSON ITERATIONS
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';

const [moduleDir, receiptPath, iterArg] = process.argv.slice(2);
const require = createRequire(moduleDir + '/');
const ReceiptPrinterEncoder = require('@point-of-sale/receipt-printer-encoder');
const receipt = JSON.parse(readFileSync(receiptPath, 'utf8'));
const iterations = Number(iterArg || 200);

// 1-bit rows (MSB first, 1 = black) to RGBA image data.
function imageData(img) {
  const data = new Uint8ClampedArray(img.width * img.height * 4);
  const rowBytes = img.width / 8;
  for (let y = 0; y < img.height; y++)
    for (let x = 0; x < img.width; x++) {
      const on = (img.bits[y * rowBytes + (x >> 3)] >> (7 - (x & 7))) & 1;
      const v = on ? 0 : 255, i = (y * img.width + x) * 4;
      data[i] = data[i + 1] = data[i + 2] = v;
      data[i + 3] = 255;
    }
  return { data, width: img.width, height: img.height };
}
const images = new Map();
for (const l of receipt.lines) if (l.image) images.set(l, imageData(l.image));

function encode() {
  const e = new ReceiptPrinterEncoder({ language: 'esc-pos', columns: 48, imageMode: 'raster', feedBeforeCut: 6 });
  e.initialize().codepage('cp858');
  if (receipt.open_drawer) e.pulse();
  for (const l of receipt.lines) {
    if (l.qr) { e.align('center').qrcode(l.qr, 2, 6, 'm').align('left'); continue; }
    if (l.image) { e.align('center').image(images.get(l), l.image.width, l.image.height, 'threshold').align('left'); continue; }
    if (l.barcode) { e.align('center').barcode(l.barcode, l.barcode_format === 'ean13' ? 'ean13' : 'code128', 80).align('left'); continue; }
    e.align(l.center ? 'center' : 'left');
    e.size(l.double_width ? 2 : 1, l.double_height ? 2 : 1);
    e.bold(!!l.bold).invert(!!l.reverse).line(l.text);
    e.invert(false).bold(false).size(1, 1).align('left');
  }
  e.cut('partial');
  return e.encode();
}

let bytes = 0;
const times = [];
for (let i = 0; i < iterations + Math.floor(iterations / 10); i++) {
  const t0 = process.hrtime.bigint();
  const out = encode();
  const t1 = process.hrtime.bigint();
  bytes = out.length;
  if (i >= Math.floor(iterations / 10)) times.push(Number(t1 - t0) / 1000);
}
times.sort((a, b) => a - b);
console.log(`${times[Math.floor(times.length / 2)].toFixed(3)} ${bytes}`);
