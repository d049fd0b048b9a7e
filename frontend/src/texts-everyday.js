// The texts of the everyday details (the sidebar's edge, the context menu of text, the sign-in, the
// time zone picker, the task screen's words), in the five interface languages ([en, fr, it, de, es]),
// merged into the interface's table by i18n.js.
export const EVERYDAY_TEXTS = {
  'nav.sidebar_width': ['Sidebar width (drag or use the arrow keys)', 'Largeur de la barre latérale (faites glisser ou utilisez les flèches)',
    'Larghezza della barra laterale (trascina o usa le frecce)', 'Breite der Seitenleiste (ziehen oder Pfeiltasten verwenden)',
    'Ancho de la barra lateral (arrastra o usa las flechas)'],
};
