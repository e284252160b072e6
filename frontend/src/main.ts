import { createApp } from 'vue';
import App from './App.vue';
import { bridge } from './bridge';
import './style.css';

// The bridge's socket opens while the page is being built.
bridge();
createApp(App).mount('#app');
